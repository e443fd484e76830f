/*
 * Checks the JPEG encoder in four ways: byte for byte against the cjpeg tool run on an equivalent
 * 24-bit BMP, by reading its markers directly, by decoding it, and by the error messages it
 * throws. Every case builds a BMP fixture, parses or loads it into a FrameBitmap, and encodes it
 * through an OrientedFrame into a file in a temporary folder, then reads the file's bytes back.
 * Parameterized renditions compare each pixel layout with its 24-bit equivalent. Further tests
 * cover flips and turns, a frame moved into the encoder, rows that end at a page boundary, an
 * empty frame and failing writes.
 */
#include "imaging/jpeg_encoder.h"

#include <gtest/gtest.h>
#include <jerror.h>
#include <jpeglib.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "imaging/bmp_reader.h"
#include "tests/imaging/bmp_fixture.h"
#include "tests/support/jpeg_decode.h"
#include "tests/support/process_runner.h"

namespace {

// Parses the string's bytes in memory, unlike LoadFrameBitmap, which takes a path.
FrameBitmap Parse(const std::string& bytes) {
  return ParseFrameBitmap(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// Encodes the frame as read with the given flip and turn (by default as stored) into a file in a
// fresh temporary folder and returns the file's bytes, so callers can compare pictures as strings.
std::string Encode(const FrameBitmap& frame, FrameFlip flip = FrameFlip::kNone,
                   FrameRotation rotation = FrameRotation::kNone) {
  TempFolder folder;
  std::string path = folder.path() + "/picture.jpg";
  EncodeJpegFile(OrientedFrame(frame, flip, rotation), path.c_str());
  return ReadFileBytes(path);
}

// Runs cjpeg on the BMP with the encoder's settings, quality 85 and baseline, and returns the JPEG
// it writes to standard output. A nonzero exit fails the test with cjpeg's error text, but the
// output is returned all the same.
std::string Cjpeg(const std::string& bmp) {
  TempFolder folder;
  std::string path = folder.path() + "/frame.bmp";
  WriteFileBytes(path, bmp);
  ProcessResult result = RunProcess("/usr/bin/cjpeg", {"-quality", "85", "-baseline", path}, {});
  EXPECT_EQ(result.exit_status, 0) << result.err;
  return result.out;
}

// A frame with edges, gradients and every value of a channel, so that all of the codec is exercised.
uint32_t PatternRgb(int32_t x, int32_t y) {
  // Red is a diagonal ramp that wraps every 256 steps. Green switches every four columns between a
  // ramp down the rows and a ramp across them, which gives hard vertical edges: at (3,0) it is 255
  // and at (4,0) it is 44. Blue is the product of the coordinates. Each channel is masked to 8
  // bits.
  auto r = static_cast<uint32_t>((x * 7 + y * 3) & 0xFF);
  auto g = static_cast<uint32_t>(((x / 4) % 2 == 0 ? 255 - y * 5 : x * 11) & 0xFF);
  auto b = static_cast<uint32_t>((x * y) & 0xFF);
  return (r << 16) | (g << 8) | b;
}

// Pixels are pushed row by row from the top, which is the order MakeBmp consumes them in. The bit
// depth stays at the fixture's default, and callers that want another depth set bits afterwards.
BmpFixture Pattern24(int32_t width, int32_t height) {
  BmpFixture fixture;
  fixture.width = width;
  fixture.height = height;
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) fixture.pixels.push_back(PatternRgb(x, y));
  }
  return fixture;
}

// libjpeg-turbo's own tool, given the same 24-bit BMP, is the oracle: same settings, same bytes.
TEST(JpegEncoder, MatchesCjpegByteForByte) {
  // The sizes include a single pixel and widths and heights that are not multiples of the 16-pixel
  // block that 2x2 luminance sampling gives, so partial blocks at the right and bottom edges are
  // compared too.
  for (auto [width, height] : {std::pair{1, 1}, std::pair{37, 23}, std::pair{160, 120}, std::pair{321, 17}}) {
    std::string bmp = MakeBmp(Pattern24(width, height));
    std::string ours = Encode(Parse(bmp));
    ASSERT_FALSE(ours.empty());
    // Comparing with == keeps the binary strings out of the failure message; only the size is
    // reported.
    EXPECT_TRUE(ours == Cjpeg(bmp)) << width << "x" << height << ": " << ours.size()
                                    << " bytes differ from cjpeg";
  }
}

// Expected widening of an n-bit channel value, written out per width rather than computed generally.
uint32_t Widen5(uint32_t v) { return (v << 3) | (v >> 2); }
// Bit replication again: 6-bit 63 becomes 252 | 3 = 255, and 32 becomes 128 | 2 = 130.
uint32_t Widen6(uint32_t v) { return (v << 2) | (v >> 4); }
// A 4-bit value repeats in both nibbles: 15 becomes 255 and 8 becomes 136.
uint32_t Widen4(uint32_t v) { return (v << 4) | v; }

// A frame in some layout and the 24-bit rendition it must encode exactly as.
struct Rendition {
  // Used as the suffix of the test's name and printed in place of the fixtures.
  const char* name;
  // The layout under test, with its raw values, bits, compression, masks and palette.
  BmpFixture frame;
  // The same picture in the fixture's default 24-bit layout, which is fed to cjpeg to give the
  // expected bytes.
  BmpFixture rgb24;
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const Rendition& value, std::ostream* out) { *out << value.name; }

// Each case is a 35 by 21 frame. Its generator returns, for each pixel, the raw value in the
// layout and the 0xRRGGBB colour that value must come out as.
std::vector<Rendition> Renditions() {
  constexpr int32_t kWidth = 35;
  constexpr int32_t kHeight = 21;
  std::vector<uint32_t> palette(256);
  // Deterministic colours for each index, masked to 24 bits so that the top byte of every entry
  // stays clear.
  for (uint32_t i = 0; i < 256; ++i) palette[i] = (i * 0x010203u * 37u) & 0xFFFFFF;

  // Compression 0 is the plain BMP layout implied by the bit depth. Compression 3 is bit fields,
  // for which masks gives red, green and blue in that order.
  auto make = [&](const char* name, uint16_t bits, uint32_t compression, std::vector<uint32_t> masks,
                  std::vector<uint32_t> table, auto raw_and_rgb) {
    Rendition rendition{name, {}, {}};
    rendition.frame.width = rendition.rgb24.width = kWidth;
    rendition.frame.height = rendition.rgb24.height = kHeight;
    rendition.frame.bits = bits;
    rendition.frame.compression = compression;
    rendition.frame.masks = std::move(masks);
    rendition.frame.palette = std::move(table);
    // Both fixtures are filled in step, row-major from the top, so each raw value sits at the same
    // place as its colour.
    for (uint32_t y = 0; y < kHeight; ++y) {
      for (uint32_t x = 0; x < kWidth; ++x) {
        auto [raw, rgb] = raw_and_rgb(x, y);
        rendition.frame.pixels.push_back(raw);
        rendition.rgb24.pixels.push_back(rgb);
      }
    }
    return rendition;
  };
  auto pair = [](uint32_t raw, uint32_t rgb) { return std::pair{raw, rgb}; };

  std::vector<Rendition> renditions;
  // With no masks, 16 bits are read as 5-5-5 with red at bit 10. The modulo keeps each channel
  // within 5 bits, and the 35 columns reach every red value.
  renditions.push_back(make("Rgb555", 16, 0, {}, {}, [&](uint32_t x, uint32_t y) {
    uint32_t r = x % 32, g = y % 32, b = (x + y) % 32;
    return pair((r << 10) | (g << 5) | b, (Widen5(r) << 16) | (Widen5(g) << 8) | Widen5(b));
  }));
  renditions.push_back(make("BitFields565", 16, 3, {0xF800, 0x07E0, 0x001F}, {}, [&](uint32_t x, uint32_t y) {
    uint32_t r = (x + 5) % 32, g = (x * 2 + y) % 64, b = y % 32;
    return pair((r << 11) | (g << 5) | b, (Widen5(r) << 16) | (Widen6(g) << 8) | Widen5(b));
  }));
  renditions.push_back(make("BitFields444", 16, 3, {0x0F00, 0x00F0, 0x000F}, {}, [&](uint32_t x, uint32_t y) {
    uint32_t r = x % 16, g = y % 16, b = (x * y) % 16;
    return pair((r << 8) | (g << 4) | b, (Widen4(r) << 16) | (Widen4(g) << 8) | Widen4(b));
  }));
  // The top byte 0xAB lies outside the colour channels and must not reach the picture.
  renditions.push_back(make("Rgb32", 32, 0, {}, {}, [&](uint32_t x, uint32_t y) {
    uint32_t rgb = PatternRgb(static_cast<int32_t>(x), static_cast<int32_t>(y));
    return pair(0xAB000000 | rgb, rgb);
  }));
  renditions.push_back(
      make("BitFields32Bgrx", 32, 3, {0xFF, 0xFF00, 0xFF0000}, {}, [&](uint32_t x, uint32_t y) {
        uint32_t rgb = PatternRgb(static_cast<int32_t>(x), static_cast<int32_t>(y));
        // Red and blue trade bytes, to match masks that put red in the low byte.
        uint32_t swapped = ((rgb & 0xFF) << 16) | (rgb & 0xFF00) | (rgb >> 16);
        return pair(swapped, rgb);
      }));
  renditions.push_back(
      make("BitFields32Xrgb", 32, 3, {0xFF00, 0xFF0000, 0xFF000000}, {}, [&](uint32_t x, uint32_t y) {
        uint32_t rgb = PatternRgb(static_cast<int32_t>(x), static_cast<int32_t>(y));
        // Shifting the swapped value up one byte puts red under the 0xFF00 mask and blue under
        // 0xFF000000.
        uint32_t bgr = ((rgb & 0xFF) << 16) | (rgb & 0xFF00) | (rgb >> 16);
        return pair(bgr << 8 | 0x5A, rgb);  // bytes: filler, red, green, blue
      }));
  renditions.push_back(
      make("BitFields32Xbgr", 32, 3, {0xFF000000, 0xFF0000, 0xFF00}, {}, [&](uint32_t x, uint32_t y) {
        uint32_t rgb = PatternRgb(static_cast<int32_t>(x), static_cast<int32_t>(y));
        // Without the swap, the shift puts blue under 0xFF00 and red under 0xFF000000.
        return pair(rgb << 8 | 0x5A, rgb);  // bytes: filler, blue, green, red
      }));
  renditions.push_back(make(
      "BitFields32TenBits", 32, 3, {0x3FF00000, 0x000FFC00, 0x000003FF}, {}, [&](uint32_t x, uint32_t y) {
        uint32_t r = (x * 29) % 1024, g = (y * 47) % 1024, b = (x * y * 3) % 1024;
        // Ten-bit channels are expected at their top eight bits rather than replicated: 1023
        // becomes 255 and 29 becomes 7.
        return pair((r << 20) | (g << 10) | b, ((r >> 2) << 16) | ((g >> 2) << 8) | (b >> 2));
      }));
  renditions.push_back(make("Palette8", 8, 0, {}, palette, [&](uint32_t x, uint32_t y) {
    // Steps of 7 across and 13 down reach many of the 256 indices over the frame.
    uint32_t index = (x * 7 + y * 13) % 256;
    return pair(index, palette[index]);
  }));
  // The first 16 entries, the most that a 4-bit index can select.
  std::vector<uint32_t> palette16(palette.begin(), palette.begin() + 16);
  renditions.push_back(make("Palette4", 4, 0, {}, palette16, [&](uint32_t x, uint32_t y) {
    uint32_t index = (x + y * 3) % 16;
    return pair(index, palette16[index]);
  }));
  renditions.push_back(make("Palette1", 1, 0, {}, {0x102030, 0xE0D0C0}, [&](uint32_t x, uint32_t y) {
    uint32_t index = (x / 3 + y) % 2;
    return pair(index, index ? 0xE0D0C0u : 0x102030u);
  }));
  Rendition top_down = make("Rgb24TopDown", 24, 0, {}, {}, [&](uint32_t x, uint32_t y) {
    uint32_t rgb = PatternRgb(static_cast<int32_t>(x), static_cast<int32_t>(y));
    return pair(rgb, rgb);
  });
  // A negative height makes the BMP store its rows top-down, while the 24-bit rendition keeps a
  // positive height. Matching bytes therefore show that the encoder honours the stored row order.
  top_down.frame.height = -kHeight;
  renditions.push_back(top_down);
  return renditions;
}

class RenditionTest : public testing::TestWithParam<Rendition> {};

// Every layout encodes exactly as its 24-bit rendition does in cjpeg: this pins the row order and the
// widening rule (bit replication: 5-bit 31 becomes 255, 16 becomes 132).
TEST_P(RenditionTest, EncodesAsItsRgbRendition) {
  const Rendition& rendition = GetParam();
  std::string ours = Encode(Parse(MakeBmp(rendition.frame)));
  ASSERT_FALSE(ours.empty());
  EXPECT_TRUE(ours == Cjpeg(MakeBmp(rendition.rgb24)));
}

// Each instance is named after its rendition, for example
// JpegEncoder/RenditionTest.EncodesAsItsRgbRendition/Palette8.
INSTANTIATE_TEST_SUITE_P(JpegEncoder, RenditionTest, testing::ValuesIn(Renditions()),
                         [](const testing::TestParamInfo<Rendition>& param) {
                           return std::string(param.param.name);
                         });

// Decoded, the picture keeps its colours and its orientation: red above, blue below, and a
// full-scale 16-bit white stays white.
TEST(JpegEncoder, DecodesWithColoursAndOrientationKept) {
  // Raw red, blue and white values in the case's layout; a negative height selects top-down rows.
  struct Case {
    const char* name;
    uint16_t bits;
    int32_t height;
    uint32_t red, blue, white;
  };
  // For 5-5-5, 0x7C00 is full red, 0x001F is full blue, and 0x7FFF sets all three channels to 31,
  // which must widen to 255.
  for (const Case& c :
       {Case{"555", 16, 32, 0x7C00, 0x001F, 0x7FFF}, Case{"24", 24, 32, 0xFF0000, 0x0000FF, 0xFFFFFF},
        Case{"24 top-down", 24, -32, 0xFF0000, 0x0000FF, 0xFFFFFF}}) {
    BmpFixture fixture;
    fixture.width = 48;
    fixture.height = c.height;
    fixture.bits = c.bits;
    for (int y = 0; y < 32; ++y) {
      // The left 32 columns are red in the top 16 rows and blue below them; the right 16 columns
      // are white throughout.
      for (int x = 0; x < 48; ++x) fixture.pixels.push_back(x >= 32 ? c.white : y < 16 ? c.red : c.blue);
    }
    DecodedJpeg picture = DecodeJpeg(Encode(Parse(MakeBmp(fixture))));
    ASSERT_TRUE(picture.ok) << c.name << ": " << picture.error;
    ASSERT_EQ(picture.width, 48);
    ASSERT_EQ(picture.height, 32);
    // The sample points sit away from the colour boundaries. Red and blue get a tolerance of 3 but
    // white only 1, so a white widened by shifting alone (31 becomes 248) would fail.
    EXPECT_PRED3(ColoursNear, picture.At(8, 4), 0xFF0000u, 3) << c.name << " top";
    EXPECT_PRED3(ColoursNear, picture.At(8, 27), 0x0000FFu, 3) << c.name << " bottom";
    EXPECT_PRED3(ColoursNear, picture.At(40, 16), 0xFFFFFFu, 1) << c.name << " white";
  }
}

// The standard tables of the JPEG format (K.1 and K.2), in natural order.
constexpr unsigned kLuminance[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                                     14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                                     18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                                     49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
constexpr unsigned kChrominance[64] = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
                                       24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
                                       99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                                       99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};
// libjpeg's zigzag order: the natural index of the k-th coefficient in a DQT segment.
constexpr int kZigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                             12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                             35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                             58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// Holds what ReadHeader finds in the markers before the scan. density_unit stays -1 when no JFIF
// segment is seen.
struct JpegHeader {
  bool jfif = false;
  int jfif_major = 0, jfif_minor = 0, density_unit = -1, x_density = 0, y_density = 0;
  bool adobe = false;
  bool baseline_frame = false;
  bool progressive = false;
  int components = 0;
  // For each component: its id, its horizontal and vertical sampling factors and its quantization
  // table number, kept for the first three components at most.
  int ids[3] = {}, h[3] = {}, v[3] = {}, table[3] = {};
  std::vector<std::vector<unsigned>> quant;  // by table number, natural order
};

// Reads the markers of our JPEG stream directly (it has no restart markers and no surprises).
JpegHeader ReadHeader(const std::string& jpeg) {
  JpegHeader header;
  // One slot for each table number from 0 to 3; at() throws on any higher number.
  header.quant.resize(4);
  // Every read goes through at(), so a truncated stream or a misread length throws out_of_range
  // instead of reading past the string.
  auto byte = [&](size_t i) { return static_cast<unsigned>(static_cast<uint8_t>(jpeg.at(i))); };
  // Starts after the 2-byte SOI marker.
  size_t i = 2;
  // Stops at the first byte that is not a marker prefix, or when fewer than the four bytes of
  // marker and length remain.
  while (i + 4 <= jpeg.size() && byte(i) == 0xFF) {
    unsigned marker = byte(i + 1);
    // The big-endian length counts its own two bytes but not the marker, so the next marker is at
    // i + 2 + length.
    size_t length = (byte(i + 2) << 8) | byte(i + 3);
    size_t body = i + 4;
    // An APP0 segment holds the five-byte identifier "JFIF" with its NUL, then the major and minor
    // version, the density unit and two big-endian densities.
    if (marker == 0xE0 && jpeg.compare(body, 5, std::string("JFIF\0", 5)) == 0) {
      header.jfif = true;
      header.jfif_major = static_cast<int>(byte(body + 5));
      header.jfif_minor = static_cast<int>(byte(body + 6));
      header.density_unit = static_cast<int>(byte(body + 7));
      header.x_density = static_cast<int>((byte(body + 8) << 8) | byte(body + 9));
      header.y_density = static_cast<int>((byte(body + 10) << 8) | byte(body + 11));
    } else if (marker == 0xEE) {
      header.adobe = true;
    } else if (marker == 0xDB) {
      // Each table in a DQT segment is one precision-and-number byte plus 64 one-byte entries,
      // hence the step of 65 up to the segment's end.
      for (size_t at = body; at < i + 2 + length; at += 65) {
        // A high nibble of 0 marks 8-bit precision, the only size read here.
        EXPECT_EQ(byte(at) >> 4, 0u) << "8-bit table entries";
        std::vector<unsigned>& table = header.quant.at(byte(at) & 0xF);
        table.assign(64, 0);
        // The entries arrive in zigzag order; kZigzag sends the k-th entry to its natural index.
        for (int k = 0; k < 64; ++k)
          table[static_cast<size_t>(kZigzag[k])] = byte(at + 1 + static_cast<size_t>(k));
      }
    } else if (marker == 0xC0 || marker == 0xC2) {
      // SOF0 is a baseline frame and SOF2 a progressive one. In both, byte 5 of the body is the
      // component count, after the precision, height and width.
      header.baseline_frame = marker == 0xC0;
      header.progressive = marker == 0xC2;
      header.components = static_cast<int>(byte(body + 5));
      for (int c = 0; c < header.components && c < 3; ++c) {
        // Each component takes three bytes: its id, its sampling factors as two nibbles, and its
        // table number.
        size_t at = body + 6 + static_cast<size_t>(c) * 3;
        header.ids[c] = static_cast<int>(byte(at));
        header.h[c] = static_cast<int>(byte(at + 1) >> 4);
        header.v[c] = static_cast<int>(byte(at + 1) & 0xF);
        header.table[c] = static_cast<int>(byte(at + 2));
      }
    } else if (marker == 0xDA) {
      // SOS starts the scan and entropy-coded data follows it, so reading stops here.
      break;
    }
    i += 2 + length;
  }
  return header;
}

TEST(JpegEncoder, WritesBaselineJfifAtQuality85) {
  std::string jpeg = Encode(Parse(MakeBmp(Pattern24(160, 120))));
  JpegHeader header = ReadHeader(jpeg);
  EXPECT_TRUE(header.jfif);
  EXPECT_EQ(header.jfif_major, 1);
  EXPECT_EQ(header.jfif_minor, 1);
  // Density unit 0 with densities of 1 and 1 states only a 1:1 pixel aspect ratio.
  EXPECT_EQ(header.density_unit, 0);
  EXPECT_EQ(header.x_density, 1);
  EXPECT_EQ(header.y_density, 1);
  EXPECT_FALSE(header.adobe);
  EXPECT_TRUE(header.baseline_frame);
  EXPECT_FALSE(header.progressive);
  // Luminance is sampled 2x2 with table 0, and both chroma components are sampled 1x1 and share
  // table 1, which is 4:2:0.
  ASSERT_EQ(header.components, 3);
  EXPECT_EQ((std::vector<int>{header.ids[0], header.h[0], header.v[0], header.table[0]}),
            (std::vector<int>{1, 2, 2, 0}));
  EXPECT_EQ((std::vector<int>{header.ids[1], header.h[1], header.v[1], header.table[1]}),
            (std::vector<int>{2, 1, 1, 1}));
  EXPECT_EQ((std::vector<int>{header.ids[2], header.h[2], header.v[2], header.table[2]}),
            (std::vector<int>{3, 1, 1, 1}));
  for (int t = 0; t < 2; ++t) {
    const unsigned* standard = t == 0 ? kLuminance : kChrominance;
    ASSERT_EQ(header.quant[static_cast<size_t>(t)].size(), 64u);
    for (size_t k = 0; k < 64; ++k) {
      // Quality 85 scales the standard tables to 200 - 2 * 85 = 30 percent, rounds, and clamps to
      // at least 1. For example, 16 becomes (480 + 50) / 100 = 5, and 99 becomes 30.
      unsigned expected = (standard[k] * 30 + 50) / 100;
      EXPECT_EQ(header.quant[static_cast<size_t>(t)][k], expected < 1 ? 1 : expected)
          << "table " << t << " entry " << k;
    }
  }
  DecodedJpeg picture = DecodeJpeg(jpeg);
  ASSERT_TRUE(picture.ok) << picture.error;
  EXPECT_EQ(picture.width, 160);
  EXPECT_EQ(picture.height, 120);
}

// Rows handed to libjpeg as they lie in the mapped frame file: the last one ends where the file and
// its last page end, so that any read past it would fault.
TEST(JpegEncoder, LastRowAtTheEndOfAPageIsNotOverread) {
  TempFolder folder;
  for (auto [width, bits] : {std::pair{8, 24}, std::pair{64, 24}, std::pair{333, 32}, std::pair{40, 32}}) {
    BmpFixture fixture = Pattern24(width, 5);
    fixture.bits = static_cast<uint16_t>(bits);
    std::string bytes = MakeBmp(fixture);
    // Every width gives rows of a multiple of 4 bytes (24, 192, 1332 and 160), so there is no row
    // padding and the pixel data ends exactly at the end of the file.
    size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(bits / 8) * 5;
    size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // The gap goes between the 54 bytes of headers and the pixels, so that the file size becomes a
    // multiple of the page size. A size that is already aligned gains a whole page and stays
    // aligned.
    size_t gap = page - (54 + pixels) % page;
    bytes.insert(54, gap, '\0');
    // The pixel data offset, stored at byte 10, is moved past the gap.
    PutLe32(bytes, 10, static_cast<uint32_t>(54 + gap));
    ASSERT_EQ(bytes.size() % page, 0u);
    std::string path = folder.path() + "/frame.bmp";
    WriteFileBytes(path, bytes);
    // Loading from the path, rather than parsing in memory, is what makes the last row end at the
    // end of the file.
    DecodedJpeg picture = DecodeJpeg(Encode(LoadFrameBitmap(path.c_str())));
    ASSERT_TRUE(picture.ok) << picture.error;
    // A loose tolerance of 40 is enough, since the test is mainly that encoding finishes; the
    // far-column pixel only shows that the row reached the picture.
    EXPECT_PRED3(ColoursNear, picture.At(width - 1, 4), PatternRgb(width - 1, 4), 40)
        << width << "x5, " << bits;
  }
}

// A frame encoded for the last time gives back its rows as they are encoded; what was drawn into it
// is encoded all the same, in either row order, mirrored or turned (which reads every row to the
// end), and the picture is the one a kept frame gives.
TEST(JpegEncoder, AFrameUsedUpEncodesAsAKeptOne) {
  TempFolder folder;
  for (bool flipped : {false, true}) {
    for (auto [flip, rotation] : {std::pair{FrameFlip::kNone, FrameRotation::kNone},
                                  std::pair{FrameFlip::kHorizontal, FrameRotation::kNone},
                                  std::pair{FrameFlip::kNone, FrameRotation::k90},
                                  std::pair{FrameFlip::kNone, FrameRotation::k270}}) {
      SCOPED_TRACE(std::string(flipped ? "top-down" : "bottom-up") + ", flip " +
                   std::to_string(static_cast<int>(flip)) + ", turn " +
                   std::to_string(static_cast<int>(rotation)));
      BmpFixture fixture = Pattern24(640, 480);
      fixture.bits = 16;
      const std::string path = folder.path() + "/frame.bmp";
      WriteFileBytes(path, MakeBmp(fixture));
      FrameBitmap frame = LoadFrameBitmap(path.c_str());
      // When flipped is set, the frame's stored row order is reversed before drawing, so both row
      // orders are covered.
      if (flipped) frame.ReverseRowOrder();
      // Filling every byte with 0xFF makes picture rows 0, 1, 200, 478 and 479 white, so the first
      // row, the last row and a middle row carry drawn content.
      for (int32_t y : {0, 1, 200, 478, 479}) std::memset(frame.Row(y), 0xFF, frame.stride());  // white rows
      // Encoding through the const reference leaves frame in place for the move that follows; this
      // gives the expected bytes.
      const std::string kept = Encode(frame, flip, rotation);
      const std::string used_up_path = folder.path() + "/used-up.jpg";
      // Moving the frame in lets the encoder use it up, and the bytes must still match the kept
      // encoding exactly.
      EncodeJpegFile(OrientedFrame(std::move(frame), flip, rotation), used_up_path.c_str());
      EXPECT_TRUE(ReadFileBytes(used_up_path) == kept);
      DecodedJpeg picture = DecodeJpeg(kept);
      ASSERT_TRUE(picture.ok) << picture.error;
      // The white bottom row, wherever the turn put it (a mirrored pattern beside it rings a little).
      const bool sideways = rotation != FrameRotation::kNone;
      // Unturned, white row 479 is sampled at column 320. A 90-degree turn puts that row in column
      // 0 and a 270-degree turn puts it in column 479, both sampled at row 320.
      EXPECT_PRED3(
          ColoursNear,
          picture.At(sideways ? (rotation == FrameRotation::k90 ? 0 : 479) : 320, sideways ? 320 : 479),
          0xFFFFFFu, 40);
    }
  }
}

// A picture read flipped or turned from its frame encodes to the same bytes as a frame that holds
// the picture upright, in every layout: the ones libjpeg reads in place and the converted ones,
// over batches of rows that end inside the picture.
TEST(JpegEncoder, AFlippedOrTurnedPictureEncodesAsTheUprightOne) {
  struct Layout {
    const char* name;
    uint16_t bits;
    uint32_t mask;  // of the raw values
    std::vector<uint32_t> palette;
  };
  std::vector<uint32_t> greys(256);
  // A grey ramp with the low three bits of the index XORed into red, so neighbouring entries
  // differ in more than brightness.
  for (uint32_t i = 0; i < 256; ++i) greys[i] = i * 0x010101 ^ (i & 7) << 18;
  for (const Layout& layout : {Layout{"24-bit", 24, 0xFFFFFF, {}}, Layout{"32-bit", 32, 0xFFFFFF, {}},
                               Layout{"16-bit", 16, 0x7FFF, {}}, Layout{"8-bit palette", 8, 0xFF, greys},
                               Layout{"4-bit palette", 4, 0xF, {greys.begin(), greys.begin() + 16}}}) {
    const int32_t width = 37, height = 23;
    BmpFixture frame;
    frame.width = width;
    frame.height = height;
    frame.bits = layout.bits;
    frame.palette = layout.palette;
    for (int32_t y = 0; y < height; ++y)
      for (int32_t x = 0; x < width; ++x)
        frame.pixels.push_back((PatternRgb(x, y) ^ x * 0x1357) & layout.mask);
    const FrameBitmap loaded = Parse(MakeBmp(frame));
    // All sixteen flip and turn combinations are tried for each layout, each against its own
    // upright frame.
    for (FrameFlip flip :
         {FrameFlip::kNone, FrameFlip::kHorizontal, FrameFlip::kVertical, FrameFlip::kBoth}) {
      for (FrameRotation rotation :
           {FrameRotation::kNone, FrameRotation::k90, FrameRotation::k180, FrameRotation::k270}) {
        SCOPED_TRACE(std::string(layout.name) + ", flip " + std::to_string(static_cast<int>(flip)) +
                     ", turn " + std::to_string(static_cast<int>(rotation)));
        const bool mirrored = flip == FrameFlip::kHorizontal || flip == FrameFlip::kBoth;
        const bool upside_down = flip == FrameFlip::kVertical || flip == FrameFlip::kBoth;
        // The copy keeps the layout's bits and palette; only the size and the pixels are rebuilt.
        BmpFixture upright = frame;
        const bool sideways = rotation == FrameRotation::k90 || rotation == FrameRotation::k270;
        upright.width = sideways ? height : width;
        upright.height = sideways ? width : height;
        upright.pixels.clear();
        // Builds by hand the picture the reader should see. With k90, upright (0, 0) comes from
        // frame (0, 22), the bottom-left pixel, so k90 turns the picture clockwise.
        for (int32_t y = 0; y < upright.height; ++y)
          for (int32_t x = 0; x < upright.width; ++x) {
            // The turn undone, then the flip.
            auto [from_x, from_y] = rotation == FrameRotation::k90 ? std::pair{y, height - 1 - x}
                                    : rotation == FrameRotation::k180
                                        ? std::pair{width - 1 - x, height - 1 - y}
                                    : rotation == FrameRotation::k270 ? std::pair{width - 1 - y, x}
                                                                      : std::pair{x, y};
            // The flip applies to frame coordinates, so the frame is flipped first and then
            // turned.
            if (mirrored) from_x = width - 1 - from_x;
            if (upside_down) from_y = height - 1 - from_y;
            upright.pixels.push_back(frame.pixels[static_cast<size_t>(from_y * width + from_x)]);
          }
        // The expected bytes come from encoding the hand-built upright frame with no flip or turn.
        const std::string expected = Encode(Parse(MakeBmp(upright)));
        ASSERT_FALSE(expected.empty());
        EXPECT_TRUE(Encode(loaded, flip, rotation) == expected);
      }
    }
  }
}

TEST(JpegEncoder, EmptyBitmapGivesEmptyFile) {
  TempFolder folder;
  std::string path = folder.path() + "/picture.jpg";
  WriteFileBytes(path, "an older picture");
  // An empty OrientedFrame truncates the existing file to nothing rather than leaving the older
  // bytes in place.
  EncodeJpegFile(OrientedFrame{}, path.c_str());
  EXPECT_EQ(ReadFileBytes(path), "");
}

// Lowers the file size limit of this process while alive, so that writes come up short.
class FileSizeLimit {
 public:
  // SIGXFSZ is ignored before the limit drops, so a write past the limit fails with EFBIG ("File
  // too large") instead of ending the process. Only the soft limit is lowered.
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    previous_handler_ = signal(SIGXFSZ, SIG_IGN);
    rlimit lowered = saved_;
    lowered.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &lowered);
  }
  // Restores the saved limit first and then the previous handler.
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, previous_handler_);
  }
  // Copying is refused so that the saved state is restored exactly once.
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  sighandler_t previous_handler_;
};

// Returns the message of a runtime_error thrown by the encoder, or "no error" if none is thrown.
// Other exceptions propagate to the test.
std::string EncodeError(const FrameBitmap& frame, const std::string& path,
                        FrameRotation rotation = FrameRotation::kNone) {
  try {
    EncodeJpegFile(OrientedFrame(frame, FrameFlip::kNone, rotation), path.c_str());
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return "no error";
}

TEST(JpegEncoder, FailuresAreErrors) {
  TempFolder folder;
  FrameBitmap frame = Parse(MakeBmp(Pattern24(160, 120)));

  // /dev/full opens but fails each write with ENOSPC, so this exercises the write path; the
  // message appends the system's error text.
  EXPECT_EQ(EncodeError(frame, "/dev/full"), "cannot write picture file: No space left on device");
  // The parent directory does not exist, so the file cannot be created.
  EXPECT_EQ(EncodeError(frame, folder.path() + "/missing/picture.jpg"),
            "cannot create picture file: No such file or directory");

  // A frame one pixel wide and one row taller than libjpeg allows. The message carries libjpeg's
  // error code number.
  FrameBitmap too_tall = Parse(MakeBmp(Pattern24(1, JPEG_MAX_DIMENSION + 1)));
  EXPECT_EQ(EncodeError(too_tall, folder.path() + "/tall.jpg"),
            "JPEG error #" + std::to_string(JERR_IMAGE_TOO_BIG));
  // Turned, it is too wide: refused before a row is read, whatever the rows' buffers would need.
  EXPECT_EQ(EncodeError(too_tall, folder.path() + "/wide.jpg", FrameRotation::k90),
            "JPEG error #" + std::to_string(JERR_IMAGE_TOO_BIG));
}

// A write that stores only part of the picture (here: the file size limit) is a failure, not a
// shorter picture.
TEST(JpegEncoder, ShortWriteIsAnError) {
  TempFolder folder;
  FrameBitmap frame = Parse(MakeBmp(Pattern24(160, 120)));
  std::string path = folder.path() + "/picture.jpg";
  std::string error;
  {
    // 1000 bytes is less than this 160 by 120 picture takes. The inner scope restores the limit
    // before the file is read.
    FileSizeLimit limit(1000);
    error = EncodeError(frame, path);
  }
  EXPECT_EQ(error, "cannot write picture file: File too large");
  // The file keeps exactly the bytes written before the limit was reached.
  EXPECT_EQ(ReadFileBytes(path).size(), 1000u);
}

}  // namespace
