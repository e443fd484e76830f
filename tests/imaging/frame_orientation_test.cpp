// A picture read mirrored, upside down or turned from its frame: every pixel layout in memory, and
// the whole program with the test source and a file of four coloured corners, whose caption must
// stay upright in the bottom-left corner.
#include "imaging/frame_orientation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cgi/cgi_response.h"
#include "imaging/frame_bitmap.h"
#include "tests/imaging/bmp_fixture.h"
#include "tests/support/jpeg_decode.h"
#include "tests/support/process_runner.h"

namespace {

// Every pixel a value of its own (as far as the depth allows), so that any misplaced one shows.
FrameBitmap Numbered(const PixelFormat& format, int32_t width, int32_t height, RowOrder order) {
  PixelBuffer rows(format.Stride(width) * static_cast<size_t>(height));
  FrameBitmap frame(width, height, format, order, std::move(rows));
  const uint32_t mask = format.bits_per_pixel() == 32 ? 0xFFFFFFFF : (1u << format.bits_per_pixel()) - 1;
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x)
      format.Store(frame.Row(y), static_cast<size_t>(x), static_cast<uint32_t>(y * 977 + x * 131 + 7) & mask);
  return frame;
}

// The frame pixel under the picture's (x, y), worked backwards: the clockwise turn undone, then the
// flip.
FramePoint Source(int32_t x, int32_t y, int32_t width, int32_t height, FrameFlip flip,
                  FrameRotation rotation) {
  FramePoint at = rotation == FrameRotation::k90    ? FramePoint{y, height - 1 - x}
                  : rotation == FrameRotation::k180 ? FramePoint{width - 1 - x, height - 1 - y}
                  : rotation == FrameRotation::k270 ? FramePoint{width - 1 - y, x}
                                                    : FramePoint{x, y};
  if (flip == FrameFlip::kHorizontal || flip == FrameFlip::kBoth) at.x = width - 1 - at.x;
  if (flip == FrameFlip::kVertical || flip == FrameFlip::kBoth) at.y = height - 1 - at.y;
  return at;
}

struct LayoutCase {
  const char* name;
  PixelFormat format;
};

void PrintTo(const LayoutCase& c, std::ostream* out) { *out << c.name; }

class OrientedLayouts : public testing::TestWithParam<LayoutCase> {};

// Every pixel of the picture, copied out a few rows at a time as the encoder copies them or looked
// up one by one as the painter does, is the frame pixel that the flip and then the turn put there.
TEST_P(OrientedLayouts, EveryPixelIsReadFromWhereTheFlipAndTurnPutIt) {
  const PixelFormat& format = GetParam().format;
  // Odd sizes leave a middle pixel in place; 13 pixels of 1 or 4 bits end inside a byte.
  for (auto [width, height] : {std::pair{1, 1}, std::pair{13, 3}, std::pair{2, 35}, std::pair{70, 33}}) {
    for (RowOrder order : {RowOrder::kBottomUp, RowOrder::kTopDown}) {
      const FrameBitmap frame = Numbered(format, width, height, order);
      for (FrameFlip flip :
           {FrameFlip::kNone, FrameFlip::kHorizontal, FrameFlip::kVertical, FrameFlip::kBoth}) {
        for (FrameRotation rotation :
             {FrameRotation::kNone, FrameRotation::k90, FrameRotation::k180, FrameRotation::k270}) {
          SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height) +
                       (order == RowOrder::kBottomUp ? ", bottom-up" : ", top-down") + ", flip " +
                       std::to_string(static_cast<int>(flip)) + ", turn " +
                       std::to_string(static_cast<int>(rotation)));
          const OrientedFrame picture(frame, flip, rotation);
          ASSERT_EQ(picture.width(), TurnsSideways(rotation) ? height : width);
          ASSERT_EQ(picture.height(), TurnsSideways(rotation) ? width : height);
          const size_t stride = format.Stride(picture.width());
          for (int32_t batch : {1, 5, 16}) {
            std::vector<uint8_t> copied(stride * static_cast<size_t>(picture.height()));
            for (int32_t first = 0; first < picture.height(); first += batch) {
              const int32_t count = std::min(batch, picture.height() - first);
              std::vector<uint8_t*> rows;
              for (int32_t i = 0; i < count; ++i)
                rows.push_back(copied.data() + stride * static_cast<size_t>(first + i));
              picture.CopyRows(first, count, rows.data());
            }
            for (int32_t y = 0; y < picture.height(); ++y)
              for (int32_t x = 0; x < picture.width(); ++x) {
                const FramePoint from = Source(x, y, width, height, flip, rotation);
                const uint32_t expected = format.Load(frame.Row(from.y), static_cast<size_t>(from.x));
                ASSERT_EQ(
                    format.Load(copied.data() + stride * static_cast<size_t>(y), static_cast<size_t>(x)),
                    expected)
                    << "copied " << batch << " rows at a time, at " << x << "," << y;
                const FramePoint looked_up = picture.FramePointAt(x, y);
                ASSERT_EQ(format.Load(picture.frame().Row(looked_up.y), static_cast<size_t>(looked_up.x)),
                          expected)
                    << "looked up at " << x << "," << y;
                if (picture.RowsInPlace()) {
                  ASSERT_EQ(format.Load(picture.Row(y), static_cast<size_t>(x)), expected)
                      << "in place at " << x << "," << y;
                }
              }
          }
        }
      }
    }
  }
}

const auto kLayouts = testing::Values(
    LayoutCase{"Palette1", PixelFormat::Indexed(1, {0x000000, 0xFFFFFF})},
    LayoutCase{"Palette4", PixelFormat::Indexed(4, {})}, LayoutCase{"Palette8", PixelFormat::Indexed(8, {})},
    LayoutCase{"Rgb555", PixelFormat::Packed(16, 0x7C00, 0x03E0, 0x001F)}, LayoutCase{"Bgr24", PixelFormat()},
    LayoutCase{"Bgrx32", PixelFormat::Packed(32, 0xFF0000, 0x00FF00, 0x0000FF)});
std::string LayoutName(const testing::TestParamInfo<LayoutCase>& test) { return test.param.name; }

INSTANTIATE_TEST_SUITE_P(Formats, OrientedLayouts, kLayouts, LayoutName);

// The test source's frame: eight bars left to right under a grey band over the top quarter.
constexpr uint32_t kBars[] = {0xFFFFFF, 0xFFFF00, 0x00FFFF, 0x00FF00, 0xFF00FF, 0xFF0000, 0x0000FF, 0x000000};
constexpr uint32_t kBand = 0x808080;
constexpr uint32_t kCaptionText = 0xCCCCCC;

// Pixels of the caption's text colour in the given corner's 120 x 20 pixels.
int CaptionPixels(const DecodedJpeg& picture, bool bottom, bool left) {
  int found = 0;
  for (int y = bottom ? picture.height - 20 : 0; y < (bottom ? picture.height : 20); ++y)
    for (int x = left ? 0 : picture.width - 120; x < (left ? 120 : picture.width); ++x)
      found += ColoursNear(picture.At(x, y), kCaptionText, 24);
  return found;
}

struct ProgramCase {
  const char* flip;
  bool mirrored;
  bool upside_down;
  const char* warning;  // nullptr: none
};

void PrintTo(const ProgramCase& c, std::ostream* out) { *out << "STILLCAM_FLIP=" << c.flip; }

class FlipProgram : public testing::TestWithParam<ProgramCase> {};

TEST_P(FlipProgram, TurnsTheFrameAndDrawsTheCaptionUprightBottomLeft) {
  const ProgramCase& c = GetParam();
  TempFolder tmp;
  ProcessResult result = RunStillcam({"STILLCAM_DEVICE=test", "QUERY_STRING=large&timestamp",
                                      std::string("STILLCAM_FLIP=") + c.flip, "TMPDIR=" + tmp.path()});
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.err, c.warning ? std::string("stillcam: ") + c.warning + "\n" : "");
  EXPECT_TRUE(tmp.Entries().empty());
  ASSERT_GT(result.out.size(), kResponseHeaderSize);
  DecodedJpeg picture = DecodeJpeg(result.out.substr(kResponseHeaderSize));
  ASSERT_TRUE(picture.ok) << picture.error;
  ASSERT_EQ(picture.width, 640);
  ASSERT_EQ(picture.height, 480);

  for (int bar = 0; bar < 8; ++bar) {
    const int x = 640 * (2 * bar + 1) / 16;
    const uint32_t expected = kBars[c.mirrored ? 7 - bar : bar];
    EXPECT_TRUE(ColoursNear(picture.At(x, 240), expected, 24))
        << "bar " << bar << ": " << std::hex << picture.At(x, 240);
  }
  // The band across the top, or across the bottom; away from the caption on the left.
  EXPECT_TRUE(ColoursNear(picture.At(600, c.upside_down ? 470 : 10), kBand, 16));
  EXPECT_FALSE(ColoursNear(picture.At(600, c.upside_down ? 10 : 470), kBand, 16));
  // The caption is drawn after the turn: bottom left, and nowhere else.
  EXPECT_GT(CaptionPixels(picture, true, true), 30);
  EXPECT_EQ(CaptionPixels(picture, true, false), 0);
  EXPECT_EQ(CaptionPixels(picture, false, true), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Values, FlipProgram,
    testing::Values(ProgramCase{"", false, false, nullptr}, ProgramCase{"h", true, false, nullptr},
                    ProgramCase{"v", false, true, nullptr}, ProgramCase{"hv", true, true, nullptr},
                    ProgramCase{"upside-down", false, false,
                                "STILLCAM_FLIP=upside-down ignored: not h, v or hv; using no flip"}));

// A 640x480 frame of four coloured quadrants, delivered as a file.
constexpr uint32_t kRed = 0xD02828, kGreen = 0x28C040, kBlue = 0x3040D0, kYellow = 0xE0D030;

struct TurnCase {
  const char* rotate;
  const char* flip;
  int width, height;
  uint32_t top_left, top_right, bottom_left, bottom_right;
  const char* warning;  // nullptr: none
};

void PrintTo(const TurnCase& c, std::ostream* out) {
  *out << "STILLCAM_ROTATE=" << c.rotate << " STILLCAM_FLIP=" << c.flip;
}

class TurnProgram : public testing::TestWithParam<TurnCase> {};

TEST_P(TurnProgram, TurnsThePictureClockwiseAfterTheFlipAndTheCaptionStaysUprightBottomLeft) {
  const TurnCase& c = GetParam();
  TempFolder tmp;
  BmpFixture quadrants;
  quadrants.width = 640;
  quadrants.height = 480;
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x)
      quadrants.pixels.push_back(y < 240 ? (x < 320 ? kRed : kGreen) : (x < 320 ? kBlue : kYellow));
  const std::string frame = tmp.path() + "/quadrants.bmp";
  WriteFileBytes(frame, MakeBmp(quadrants));
  ProcessResult result = RunStillcam({"STILLCAM_DEVICE=file:" + frame, "QUERY_STRING=large&timestamp",
                                      std::string("STILLCAM_ROTATE=") + c.rotate,
                                      std::string("STILLCAM_FLIP=") + c.flip, "TMPDIR=" + tmp.path()});
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.err, c.warning ? std::string("stillcam: ") + c.warning + "\n" : "");
  ASSERT_GT(result.out.size(), kResponseHeaderSize);
  DecodedJpeg picture = DecodeJpeg(result.out.substr(kResponseHeaderSize));
  ASSERT_TRUE(picture.ok) << picture.error;
  ASSERT_EQ(picture.width, c.width);
  ASSERT_EQ(picture.height, c.height);
  const int right = c.width - 40, bottom = c.height - 40;
  EXPECT_TRUE(ColoursNear(picture.At(40, 40), c.top_left, 24)) << std::hex << picture.At(40, 40);
  EXPECT_TRUE(ColoursNear(picture.At(right, 40), c.top_right, 24)) << std::hex << picture.At(right, 40);
  EXPECT_TRUE(ColoursNear(picture.At(40, bottom), c.bottom_left, 24)) << std::hex << picture.At(40, bottom);
  EXPECT_TRUE(ColoursNear(picture.At(right, bottom), c.bottom_right, 24))
      << std::hex << picture.At(right, bottom);
  EXPECT_GT(CaptionPixels(picture, true, true), 30);
  EXPECT_EQ(CaptionPixels(picture, true, false), 0);
  EXPECT_EQ(CaptionPixels(picture, false, true), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Values, TurnProgram,
    testing::Values(TurnCase{"", "", 640, 480, kRed, kGreen, kBlue, kYellow, nullptr},
                    TurnCase{"90", "", 480, 640, kBlue, kRed, kYellow, kGreen, nullptr},
                    TurnCase{"180", "", 640, 480, kYellow, kBlue, kGreen, kRed, nullptr},
                    TurnCase{"270", "", 480, 640, kGreen, kYellow, kRed, kBlue, nullptr},
                    // Mirrored first (green, red over yellow, blue), then turned.
                    TurnCase{"90", "h", 480, 640, kYellow, kGreen, kBlue, kRed, nullptr},
                    TurnCase{"45", "", 640, 480, kRed, kGreen, kBlue, kYellow,
                             "STILLCAM_ROTATE=45 ignored: not 90, 180 or 270; using no turn"}));

}  // namespace
