/*
 * Turns UTF-8 caption text into ink pixels using a TrueType face. The constructor maps the font
 * file, opens the face from that memory through FreeType, sizes it to an 11-pixel em, and records
 * the ascender and line height. Glyphs are rendered in one-bit mode once per character and cached.
 * Render then lays each glyph's ink into an InkLine and advances by its width. The Library struct
 * owns the FreeType handles and the mapping, releasing them in reverse order of need.
 */
#include "imaging/caption_font.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "base/platform.h"
#include "base/unique_fd.h"
#include "imaging/freetype_api.h"

namespace {

// The platform's default GUI font is 8 points at 96 dpi: an em of 11 pixels.
constexpr FT_UInt kEmPixels = 11;
// Far beyond any TrueType font with Latin glyphs; keeps a wrong path from mapping a disk image.
constexpr uint64_t kMaxFontBytes = uint64_t{64} << 20;

std::string FreeTypeProblem(const FreeTypeApi& freetype, FT_Error error) {
  // An unknown format gets a fixed wording; otherwise FreeType's own error text is used when it
  // has one, and the bare number when it does not.
  if (error == FT_Err_Unknown_File_Format) return "not a font file";
  if (const char* text = freetype.error_string(error)) return text;
  return "FreeType error " + std::to_string(error);
}

// What loading a face from a file that is there and readable can fail on: the content.
std::string FaceProblem(const FreeTypeApi& freetype, FT_Error error) {
  if (error == FT_Err_Unknown_File_Format) return "not a font file";
  // Running out of memory is reported as such and not blamed on the file.
  if (error == FT_Err_Out_Of_Memory) return FreeTypeProblem(freetype, error);
  return "damaged or unsupported font file (FreeType error " + std::to_string(error) + ")";
}

}  // namespace

struct CaptionFont::Library {
  FreeType freetype;  // outlives the rest
  MappedView file;    // the font file; the face reads from it while it lives
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  // The destructor body frees the face before the library that owns it and unmaps the file after
  // both. The freetype member, declared first, is destroyed last.
  ~Library() {
    if (face != nullptr) freetype.api().done_face(face);
    if (library != nullptr) freetype.api().done_freetype(library);
    UnmapView(file);
  }
};

namespace {

// Maps the font file. We open it ourselves rather than let FreeType do it: a FIFO or a device named
// by mistake must fail at once instead of blocking the run or reading without end.
MappedView MapFontFile(const std::string& path, const std::string& where) {
  UniqueFd fd(OpenForReading(path.c_str(), false));
  if (!fd.valid()) throw std::runtime_error("cannot read " + where + ": " + std::strerror(errno));
  FileStatus status;
  std::string problem;
  MappedView file;
  if (!ReadFileStatus(fd.get(), status)) {
    problem = std::strerror(errno);
  } else if (!status.regular) {
    problem = "not a regular file";
  } else if (status.size == 0 || status.size > kMaxFontBytes) {
    problem = "not a font file";
  } else {
    size_t lead = 0;
    file = MapFile(fd.get(), 0, static_cast<size_t>(status.size), false, lead);
    // The whole file is mapped from offset 0, and a null base means the mapping failed with errno
    // set.
    if (file.base == nullptr) problem = std::strerror(errno);
  }
  if (!problem.empty()) throw std::runtime_error("cannot read " + where + ": " + problem);
  return file;
}

}  // namespace

CaptionFont::CaptionFont(const FontFile& file, bool bold) : library_(std::make_unique<Library>()) {
  // The origin is appended to error messages unless it is "default".
  std::string where = "font " + file.path + (file.origin == "default" ? "" : " (" + file.origin + ")");
  library_->file = MapFontFile(file.path, where);
  const FreeTypeApi& freetype = library_->freetype.api();
  // If any step throws from here on, library_ is already constructed and its destructor frees
  // whatever was set up so far.
  if (FT_Error error = freetype.init_freetype(&library_->library)) {
    throw std::runtime_error("cannot start FreeType: " + FreeTypeProblem(freetype, error));
  }
  if (FT_Error error =
          freetype.new_memory_face(library_->library, static_cast<const FT_Byte*>(library_->file.base),
                                   static_cast<FT_Long>(library_->file.length), 0, &library_->face)) {
    throw std::runtime_error("cannot load " + where + ": " + FaceProblem(freetype, error));
  }
  FT_Face face = library_->face;
  if (FT_Error error = freetype.set_pixel_sizes(face, 0, kEmPixels)) {
    throw std::runtime_error("cannot size " + where + ": " + FreeTypeProblem(freetype, error));
  }
  // Emboldening is synthesized only when bold is asked for and the face is not bold already.
  synthetic_bold_ = bold && (face->style_flags & FT_STYLE_FLAG_BOLD) == 0;
  // The metrics are in 26.6 fixed point, so +32 >> 6 rounds to whole pixels. For example, an
  // ascender of 704 gives (704 + 32) >> 6 = 11.
  ascender_ = static_cast<int32_t>((face->size->metrics.ascender + 32) >> 6);
  // The descender is negative, and subtracting 32 before the truncating division rounds it to the
  // nearest pixel. For example, -200 gives -232 / 64 = -3, so the line is ascender + 3 pixels
  // tall.
  line_height_ = ascender_ - static_cast<int32_t>((face->size->metrics.descender - 32) / 64);
}

CaptionFont::~CaptionFont() = default;

std::u32string DecodeCaptionText(const std::string& text) {
  std::u32string characters;
  size_t i = 0;
  while (i < text.size()) {
    auto lead = static_cast<uint8_t>(text[i]);
    // The sequence length is read from the lead byte's high bits; a byte that cannot start a
    // sequence gives length 0.
    size_t length = lead < 0x80           ? 1
                    : (lead >> 5) == 0x6  ? 2
                    : (lead >> 4) == 0xE  ? 3
                    : (lead >> 3) == 0x1E ? 4
                                          : 0;
    char32_t value = length == 1   ? lead
                     : length == 2 ? (lead & 0x1F)
                     : length == 3 ? (lead & 0x0F)
                                   : (lead & 0x07);
    // A sequence running past the end of the text, or any bad continuation byte, counts as
    // invalid.
    bool valid = length != 0 && i + length <= text.size();
    for (size_t k = 1; valid && k < length; ++k) {
      auto next = static_cast<uint8_t>(text[i + k]);
      valid = (next & 0xC0) == 0x80;
      value = (value << 6) | (next & 0x3F);
    }
    if (!valid) {
      // An invalid lead byte is kept as the character of the same number, and decoding moves on
      // one byte. For example, a lone 0xE9 byte becomes U+00E9, which is the same character as the
      // valid pair C3 A9.
      characters.push_back(lead);
      ++i;
    } else {
      characters.push_back(value);
      i += length;
    }
  }
  return characters;
}

const GlyphInk& CaptionFont::Glyph(char32_t character) {
  // The cache is searched linearly, so each character is rendered only on its first use.
  for (const auto& [known, glyph] : glyphs_) {
    if (known == character) return glyph;
  }
  return glyphs_.emplace_back(character, RenderGlyph(character)).second;
}

GlyphInk CaptionFont::RenderGlyph(char32_t character) const {
  GlyphInk glyph;
  const FreeTypeApi& freetype = library_->freetype.api();
  FT_Face face = library_->face;
  FT_UInt index = freetype.get_char_index(face, character);
  if (freetype.load_glyph(face, index, FT_LOAD_TARGET_MONO) != 0)
    return glyph;  // drawn as nothing, like a space
  if (synthetic_bold_) freetype.embolden(face->glyph);
  // Glyphs that already arrive as bitmaps from embedded strikes skip rendering; an outline that
  // fails to render is drawn as nothing.
  if (face->glyph->format != FT_GLYPH_FORMAT_BITMAP &&
      freetype.render_glyph(face->glyph, FT_RENDER_MODE_MONO) != 0) {
    return glyph;
  }
  const FT_Bitmap& bitmap = face->glyph->bitmap;
  // The advance is passed on in FreeType's units, exactly as the face reports it.
  glyph.advance = static_cast<int32_t>(face->glyph->advance.x);
  for (unsigned row = 0; row < bitmap.rows; ++row) {
    const unsigned char* bits = bitmap.buffer + static_cast<ptrdiff_t>(row) * bitmap.pitch;
    for (unsigned column = 0; column < bitmap.width; ++column) {
      // Grey bitmaps come only from embedded strikes; half coverage counts as ink.
      bool ink = bitmap.pixel_mode == FT_PIXEL_MODE_MONO
                     ? (bits[column / 8] >> (7 - column % 8)) & 1
                     : bitmap.pixel_mode == FT_PIXEL_MODE_GRAY && bits[column] >= 128;
      if (ink) {
        // Ink positions are relative to the pen at the baseline: x from bitmap_left, and y
        // negative above the baseline. Row 0 lies bitmap_top pixels up.
        glyph.ink.push_back({face->glyph->bitmap_left + static_cast<int32_t>(column),
                             static_cast<int32_t>(row) - face->glyph->bitmap_top});
      }
    }
  }
  return glyph;
}

std::vector<InkPixel> CaptionFont::Render(const std::string& utf8_text) {
  // The line starts from the ascender so that glyph rows measured from the baseline land inside
  // it.
  InkLine line(ascender_);
  for (char32_t character : DecodeCaptionText(utf8_text)) {
    const GlyphInk& glyph = Glyph(character);
    for (InkPixel pixel : glyph.ink) line.Put(pixel);
    line.Advance(glyph.advance);
  }
  return line.Take();
}
