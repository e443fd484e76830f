/*
 * Reads an uncompressed or bit-field BMP frame into a FrameBitmap. ParseHeaders checks the file
 * header, info header, masks and colour table from the leading bytes, and checks that the pixel
 * data fits inside the whole file's size. ParseFrameBitmap does this for a buffer already in
 * memory and copies the pixel rows. LoadFrameBitmap reads only the head from a file and maps the
 * pixel rows instead. A frame with zero width or height comes back as an empty FrameBitmap.
 */
#include "imaging/bmp_reader.h"

#include <cerrno>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/byte_order.h"
#include "base/platform.h"
#include "base/unique_fd.h"
#include "base/whole_reads.h"

namespace {

constexpr size_t kFileHeaderBytes = 14;
// 124 is the largest info header size ParseHeaders accepts.
constexpr size_t kMaxInfoHeaderBytes = 124;
// Three 32-bit masks (red, green, blue) that follow a 40-byte info header under bit-field
// compression.
constexpr size_t kMaskBytes = 12;
// A colour table holds at most 256 entries of 4 bytes each, for 8-bit pixels.
constexpr size_t kMaxPaletteBytes = size_t{256} * 4;
// Everything before the pixel data that we ever look at.
constexpr size_t kMaxHeadBytes = kFileHeaderBytes + kMaxInfoHeaderBytes + kMaskBytes + kMaxPaletteBytes;
// Far beyond any capture device; keeps a hostile header from asking for gigabytes.
constexpr uint64_t kMaxPixels = uint64_t{64} << 20;

enum Compression : uint32_t { kRgb = 0, kRle8 = 1, kRle4 = 2, kBitFields = 3, kJpeg = 4, kPng = 5 };

[[noreturn]] void ThrowBmpError(const std::string& message) { throw std::runtime_error(message); }

// What the headers say: the frame's size and format, and where its pixel data lies.
struct Layout {
  int32_t width = 0;
  int32_t height = 0;
  PixelFormat format;
  RowOrder order = RowOrder::kBottomUp;
  size_t pixel_offset = 0;
  size_t pixel_bytes = 0;
};

// Reads the headers and the colour table from head (the file's first head_size bytes, all of it when
// the file is shorter than kMaxHeadBytes).
Layout ParseHeaders(const uint8_t* head, size_t head_size, uint64_t file_size) {
  Layout layout;
  if (head_size < 2 || head[0] != 'B' || head[1] != 'M') ThrowBmpError("not a BMP file");
  // The info header's size field sits at offset 14, so the file header plus 4 bytes must be
  // present before it can be read.
  if (head_size < kFileHeaderBytes + 4) ThrowBmpError("truncated BMP header");
  uint32_t pixel_offset = LoadLittleEndian32(head + 10);
  uint32_t info_size = LoadLittleEndian32(head + 14);
  if (info_size != 40 && info_size != 52 && info_size != 56 && info_size != 108 && info_size != 124) {
    ThrowBmpError("unsupported BMP header size " + std::to_string(info_size));
  }
  // The whole info header must be inside head before any of its fields are read.
  if (head_size < kFileHeaderBytes + info_size) ThrowBmpError("truncated BMP header");
  const uint8_t* info = head + kFileHeaderBytes;
  auto width = static_cast<int32_t>(LoadLittleEndian32(info + 4));
  auto height = static_cast<int32_t>(LoadLittleEndian32(info + 8));
  uint16_t planes = LoadLittleEndian16(info + 12);
  uint16_t bits = LoadLittleEndian16(info + 14);
  uint32_t compression = LoadLittleEndian32(info + 16);
  uint32_t colours_used = LoadLittleEndian32(info + 32);

  // The count is shown as a signed 16-bit number in the message.
  if (planes != 1) ThrowBmpError("bad BMP plane count " + std::to_string(static_cast<int16_t>(planes)));
  if (compression == kRle8 || compression == kRle4) ThrowBmpError("RLE-compressed BMP is not supported");
  if (compression == kJpeg || compression == kPng)
    ThrowBmpError("BMP with embedded JPEG or PNG is not supported");
  if (compression != kRgb && compression != kBitFields) {
    ThrowBmpError("unsupported BMP compression " + std::to_string(compression));
  }
  // Bit-field compression is allowed only with 16 or 32 bits per pixel. Plain RGB also allows the
  // indexed depths 1, 4 and 8, and 24.
  bool known_depth = compression == kRgb
                         ? (bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32)
                         : (bits == 16 || bits == 32);
  if (!known_depth) ThrowBmpError("unsupported BMP depth of " + std::to_string(bits) + " bits per pixel");
  if (width < 0) ThrowBmpError("BMP width is negative");
  // INT32_MIN has no positive counterpart, so it is refused before the negation below.
  if (height == INT32_MIN) ThrowBmpError("BMP height out of range");
  // A positive height stores rows bottom-up and a negative one top-down; after this, height is the
  // row count.
  layout.order = height >= 0 ? RowOrder::kBottomUp : RowOrder::kTopDown;
  if (height < 0) height = -height;
  // The product is taken in 64 bits so it cannot wrap. For example, 8192 x 8192 is exactly the
  // limit and passes, while 8193 x 8192 is refused.
  if (uint64_t{static_cast<uint32_t>(width)} * static_cast<uint32_t>(height) > kMaxPixels) {
    ThrowBmpError("BMP of " + std::to_string(width) + "x" + std::to_string(height) + " pixels is too large");
  }
  size_t table_offset = kFileHeaderBytes + info_size;
  if (compression == kBitFields) {
    const uint8_t* masks = info + 40;
    // With a 40-byte header the masks follow it and push the colour table back 12 bytes; larger
    // headers hold the masks inside themselves at the same offset.
    if (info_size == 40) {
      if (head_size < table_offset + kMaskBytes) ThrowBmpError("BMP bit-field masks do not fit");
      table_offset += kMaskBytes;
    }
    uint32_t red = LoadLittleEndian32(masks), green = LoadLittleEndian32(masks + 4),
             blue = LoadLittleEndian32(masks + 8);
    if (!PixelFormat::UsableMasks(bits, red, green, blue)) ThrowBmpError("BMP bit-field masks are unusable");
    layout.format = PixelFormat::Packed(bits, red, green, blue);
  } else if (bits == 16) {
    // Without masks, 16-bit pixels default to 5 bits per channel and 24/32-bit pixels to 8 bits
    // per channel.
    layout.format = PixelFormat::Packed(16, 0x7C00, 0x03E0, 0x001F);
  } else if (bits == 24 || bits == 32) {
    layout.format = PixelFormat::Packed(bits, 0xFF0000, 0x00FF00, 0x0000FF);
  }

  size_t table_end = table_offset;
  if (bits <= 8) {
    uint32_t capacity = 1u << bits;
    if (colours_used > capacity) {
      ThrowBmpError("BMP colour table of " + std::to_string(colours_used) + " entries for " +
                    std::to_string(bits) + "-bit pixels");
    }
    // A count of 0 means a full table. For example, 8-bit pixels with colours_used 0 read 256
    // entries, or 1024 bytes.
    uint32_t entries = colours_used == 0 ? capacity : colours_used;
    table_end = table_offset + size_t{entries} * 4;
    if (table_end > head_size) ThrowBmpError("BMP colour table does not fit");
    std::vector<uint32_t> palette(entries);
    for (uint32_t i = 0; i < entries; ++i)
      palette[i] = LoadLittleEndian32(head + table_offset + size_t{i} * 4);
    layout.format = PixelFormat::Indexed(bits, std::move(palette));
  }
  // The pixel data may not start inside the headers or the colour table.
  if (pixel_offset < table_end) ThrowBmpError("BMP colour table does not fit before the pixel data");

  // A zero width or height yields a default Layout with pixel_bytes 0, which callers turn into an
  // empty FrameBitmap.
  if (width == 0 || height == 0) return {};
  layout.width = width;
  layout.height = height;
  layout.pixel_offset = pixel_offset;
  // Stride includes each row's padding, so this is the full stored size of the pixel data.
  layout.pixel_bytes = layout.format.Stride(width) * static_cast<size_t>(height);
  // This is written as a subtraction so that pixel_offset + pixel_bytes cannot overflow.
  if (pixel_offset > file_size || layout.pixel_bytes > file_size - pixel_offset) {
    ThrowBmpError("truncated BMP pixel data (" + std::to_string(layout.pixel_bytes) +
                  " bytes needed at offset " + std::to_string(pixel_offset) + ", file has " +
                  std::to_string(file_size) + ")");
  }
  return layout;
}

}  // namespace

FrameBitmap ParseFrameBitmap(const uint8_t* data, size_t size) {
  // The header parser sees at most kMaxHeadBytes, but it is given the full size so that it can
  // check the pixel data fits.
  Layout layout = ParseHeaders(data, size < kMaxHeadBytes ? size : kMaxHeadBytes, size);
  if (layout.pixel_bytes == 0) return {};
  // The rows are copied out of data, so the bitmap does not depend on the caller's buffer
  // afterwards.
  PixelBuffer rows(data + layout.pixel_offset, data + layout.pixel_offset + layout.pixel_bytes);
  return FrameBitmap(layout.width, layout.height, std::move(layout.format), layout.order, std::move(rows));
}

FrameBitmap LoadFrameBitmap(const char* path) {
  UniqueFd file(OpenForReading(path, false));
  if (file.get() < 0) ThrowBmpError(std::string("cannot open frame file: ") + std::strerror(errno));
  FileStatus status;
  if (!ReadFileStatus(file.get(), status))
    ThrowBmpError(std::string("cannot stat frame file: ") + std::strerror(errno));
  // Only regular files are accepted, since their stat size is what the pixel data is checked
  // against.
  if (!status.regular) ThrowBmpError("frame file is not a regular file");
  const uint64_t file_size = status.size;

  uint8_t head[kMaxHeadBytes];
  // A file shorter than the largest head is read whole; ParseHeaders then reports whatever it is
  // missing.
  size_t head_size = file_size < kMaxHeadBytes ? static_cast<size_t>(file_size) : kMaxHeadBytes;
  const std::optional<size_t> got = ReadFullAt(file.get(), head, head_size, 0);
  if (!got) ThrowBmpError(std::string("cannot read frame file: ") + std::strerror(errno));
  // The size came from stat, so a shorter read means the file changed in between.
  if (*got != head_size) ThrowBmpError("frame file shrank while being read");

  Layout layout = ParseHeaders(head, head_size, file_size);
  if (layout.pixel_bytes == 0) return {};
  // The pixel data stays where it is, in the file's own row order. The frame file is this run's own
  // (it has no name anyone else could open), so nothing else can cut it short while it is mapped.
  MappedPixels rows(file.get(), layout.pixel_offset, layout.pixel_bytes);
  return FrameBitmap(layout.width, layout.height, std::move(layout.format), layout.order, std::move(rows));
}
