/*
 * Checks PixelFormat's pixel model on hand-written rows: Load and Store move raw values in and out
 * of BMP row bytes, and ToRgb and FromRgb convert between raw values and 0xRRGGBB. It then checks
 * that RgbxRowConverter turns whole rows into the same colours, fast paths included. Further tests
 * cover the layouts PixelFormat refuses, FrameBitmap's size checks, row order, copy and move, and
 * FramePainter drawing through an OrientedFrame onto the frame's own stored bytes.
 */
#include "imaging/pixel_format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "imaging/frame_bitmap.h"
#include "imaging/frame_painter.h"

namespace {

struct Layout {
  const char* name;
  PixelFormat format;
  std::vector<uint8_t> row;       // as a BMP file stores it
  std::vector<uint32_t> values;   // what Load reads from it, pixel by pixel
  std::vector<uint32_t> colours;  // and as 0xRRGGBB
};

std::vector<Layout> Layouts() {
  // Worked readings: 1-bit pixels come from the top bit first. 4-bit pixels come from the high
  // nibble first, so 0x21 gives 2 and then 1. Rgb555 0x801F has the spare top bit set, which is
  // ignored, and blue 31 widens to 0xFF; 0x0421 holds 1 in each channel, widened to 8. Rgb565
  // green 1 widens to 4. In 0xF35A the top nibble lies outside every mask. 24-bit bytes are blue,
  // green, red. The 32-bit spare byte 0x7F stays in the value but not in the colour.
  return {
      {"Palette1",
       PixelFormat::Indexed(1, {0x000000, 0xFFFFFF}),
       {0b10110010},
       {1, 0, 1, 1, 0, 0, 1, 0},
       {0xFFFFFF, 0, 0xFFFFFF, 0xFFFFFF, 0, 0, 0xFFFFFF, 0}},
      {"Palette4",
       PixelFormat::Indexed(4, {0x112233, 0x445566, 0x778899}),
       {0x21, 0x0F},
       {2, 1, 0, 15},
       {0x778899, 0x445566, 0x112233, 0x000000}},  // entries beyond the table are black
      {"Palette8", PixelFormat::Indexed(8, {0x0A0B0C, 0xABCDEF}), {0x01, 0x00}, {1, 0}, {0xABCDEF, 0x0A0B0C}},
      // Little-endian 5-5-5: 0x7C00 is full red, stored as 00 7C.
      {"Rgb555",
       PixelFormat::Packed(16, 0x7C00, 0x03E0, 0x001F),
       {0x00, 0x7C, 0x1F, 0x80, 0x21, 0x04},
       {0x7C00, 0x801F, 0x0421},
       {0xFF0000, 0x0000FF, 0x080808}},
      {"Rgb565",
       PixelFormat::Packed(16, 0xF800, 0x07E0, 0x001F),
       {0xE0, 0x07, 0x20, 0x00},
       {0x07E0, 0x0020},
       {0x00FF00, 0x000400}},
      {"BitFields444", PixelFormat::Packed(16, 0x0F00, 0x00F0, 0x000F), {0x5A, 0xF3}, {0xF35A}, {0x3355AA}},
      {"Rgb24",
       PixelFormat(),
       {0x01, 0x02, 0x03, 0xFF, 0x00, 0x80},
       {0x030201, 0x8000FF},
       {0x030201, 0x8000FF}},
      {"Rgb32",
       PixelFormat::Packed(32, 0xFF0000, 0x00FF00, 0x0000FF),
       {0x01, 0x02, 0x03, 0x7F},
       {0x7F030201},
       {0x030201}},
      {"BitFields32Rgbx",
       PixelFormat::Packed(32, 0x000000FF, 0x0000FF00, 0x00FF0000),
       {0x01, 0x02, 0x03, 0x00},
       {0x030201},
       {0x010203}},
  };
}

class PixelFormatTest : public testing::TestWithParam<Layout> {};

TEST_P(PixelFormatTest, LoadsAndStoresTheFileBytes) {
  const Layout& layout = GetParam();
  for (size_t x = 0; x < layout.values.size(); ++x) {
    SCOPED_TRACE("pixel " + std::to_string(x));
    EXPECT_EQ(layout.format.Load(layout.row.data(), x), layout.values[x]);
    EXPECT_EQ(layout.format.ToRgb(layout.values[x]), layout.colours[x]);
  }
  // Stored pixel by pixel into a row of other bytes, the values give the file's bytes again.
  std::vector<uint8_t> row(layout.row.size(), 0xA5);
  // Values keep their spare bits (0x801F, 0x7F030201), so Store writes those back as well, and the
  // 0xA5 filler must be overwritten everywhere.
  for (size_t x = 0; x < layout.values.size(); ++x) layout.format.Store(row.data(), x, layout.values[x]);
  EXPECT_EQ(row, layout.row);
}

// The encoder's row conversion, fast paths included, gives what the model reads pixel by pixel.
TEST_P(PixelFormatTest, RowConversionAgreesWithThePixelModel) {
  // A 37-pixel row of random bytes from a fixed seed, so runs repeat. Its stride includes any
  // padding the format adds.
  const PixelFormat& format = GetParam().format;
  constexpr size_t kWidth = 37;
  std::mt19937 random(7);
  std::vector<uint8_t> row(format.Stride(kWidth));
  for (uint8_t& byte : row) byte = static_cast<uint8_t>(random());
  // The output starts as 0xEE, so the filler byte must be written as 0 rather than left alone.
  std::vector<uint8_t> rgbx(kWidth * 4, 0xEE);
  // Each pixel becomes four bytes: red, green, blue and a zero filler.
  RgbxRowConverter(format).Convert(row.data(), rgbx.data(), kWidth);
  for (size_t x = 0; x < kWidth; ++x) {
    uint32_t rgb = format.ToRgb(format.Load(row.data(), x));
    ASSERT_EQ(rgbx[4 * x], rgb >> 16) << "red at " << x;
    ASSERT_EQ(rgbx[4 * x + 1], (rgb >> 8) & 0xFF) << "green at " << x;
    ASSERT_EQ(rgbx[4 * x + 2], rgb & 0xFF) << "blue at " << x;
    ASSERT_EQ(rgbx[4 * x + 3], 0) << "filler at " << x;
  }
}

// The 5-6-5 and 5-5-5 fast paths, which cameras deliver, for every value a pixel can hold.
TEST(PixelFormat, SixteenBitFastPathsAgreeForEveryValue) {
  for (const PixelFormat& format :
       {PixelFormat::Packed(16, 0x7C00, 0x03E0, 0x001F), PixelFormat::Packed(16, 0xF800, 0x07E0, 0x001F)}) {
    constexpr size_t kValues = 65536;
    std::vector<uint8_t> row(2 * kValues);
    // Pixel number value holds value itself, so one row of 65536 pixels covers every raw value,
    // including those with the 5-5-5 spare bit set.
    for (size_t value = 0; value < kValues; ++value)
      format.Store(row.data(), value, static_cast<uint32_t>(value));
    std::vector<uint8_t> rgbx(4 * kValues);
    RgbxRowConverter(format).Convert(row.data(), rgbx.data(), kValues);
    for (size_t value = 0; value < kValues; ++value) {
      uint32_t rgb = format.ToRgb(static_cast<uint32_t>(value));
      uint32_t converted =
          uint32_t{rgbx[4 * value]} << 16 | uint32_t{rgbx[4 * value + 1]} << 8 | rgbx[4 * value + 2];
      // green_mask tells the two formats apart when an assertion fails.
      ASSERT_EQ(converted, rgb) << "value " << value << ", green mask " << format.green_mask();
      ASSERT_EQ(rgbx[4 * value + 3], 0) << "value " << value;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, PixelFormatTest, testing::ValuesIn(Layouts()),
                         [](const testing::TestParamInfo<Layout>& param) {
                           return std::string(param.param.name);
                         });

TEST(PixelFormat, ColoursAreHeldAtTheFormatsPrecision) {
  struct Case {
    const char* name;
    PixelFormat format;
    uint32_t rgb;
    uint32_t value;
  };
  // 0xCC is 204, whose top five bits are 25. 0x33 is 51, which gives 6 in five bits and 12 in six.
  // A full 8-bit red becomes the full 0x3FF, not 255 shifted up two bits (0x3FC). 0xCCCCCC lies 4
  // from 0xD0D0D0 in each channel but 51 from white, so entry 2 is chosen.
  for (const Case& c : {
           Case{"Rgb555 keeps the top five bits", PixelFormat::Packed(16, 0x7C00, 0x03E0, 0x001F), 0xCCCCCC,
                (25u << 10) | (25u << 5) | 25u},
           Case{"Rgb565 has six bits of green", PixelFormat::Packed(16, 0xF800, 0x07E0, 0x001F), 0x333333,
                (6u << 11) | (12u << 5) | 6u},
           Case{"Rgb32 leaves the spare byte clear", PixelFormat::Packed(32, 0xFF0000, 0xFF00, 0xFF),
                0x123456, 0x123456},
           Case{"a 10-bit channel spans its range", PixelFormat::Packed(32, 0x3FF00000, 0xFFC00, 0x3FF),
                0xFF0000, 0x3FF00000},
           Case{"nearest palette entry", PixelFormat::Indexed(8, {0x000000, 0xFFFFFF, 0xD0D0D0, 0x303030}),
                0xCCCCCC, 2},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.format.FromRgb(c.rgb), c.value);
  }
  // spare_bits are the pixel's bits that no mask covers: the top byte of the 32-bit 8-8-8 layout
  // and the top bit of 5-5-5.
  EXPECT_EQ(PixelFormat::Packed(32, 0xFF0000, 0xFF00, 0xFF).spare_bits(), 0xFF000000u);
  EXPECT_EQ(PixelFormat::Packed(16, 0x7C00, 0x03E0, 0x001F).spare_bits(), 0x8000u);
}

TEST(PixelFormat, RefusesLayoutsItCannotHold) {
  // An index depth of 2 bits is refused, and a 1-bit index cannot hold a 3-entry palette.
  EXPECT_THROW(PixelFormat::Indexed(2, {}), std::invalid_argument);
  EXPECT_THROW(PixelFormat::Indexed(1, {1, 2, 3}), std::invalid_argument);
  EXPECT_THROW(PixelFormat::Packed(16, 0x1F800, 0x07E0, 0x001F), std::invalid_argument);  // beyond the pixel
  EXPECT_THROW(PixelFormat::Packed(16, 0xF800, 0x0FE0, 0x001F), std::invalid_argument);   // overlapping
  EXPECT_THROW(PixelFormat::Packed(32, 0xFF00FF, 0xFF00, 0), std::invalid_argument);      // gappy, empty
  // A depth of 12 bits is refused even with masks that fit it.
  EXPECT_THROW(PixelFormat::Packed(12, 0xF00, 0xF0, 0xF), std::invalid_argument);
}

TEST(FrameBitmap, HoldsEveryPixelOrRefuses) {
  PixelFormat rgb555 = PixelFormat::Packed(16, 0x7C00, 0x03E0, 0x001F);
  // 3 pixels of 16 bits are 6 bytes, padded to 8 per row.
  EXPECT_THROW(FrameBitmap(3, 2, rgb555, RowOrder::kTopDown, PixelBuffer(15)), std::invalid_argument);
  // A negative width is refused even though the buffer is large enough.
  EXPECT_THROW(FrameBitmap(-1, 2, rgb555, RowOrder::kTopDown, PixelBuffer(16)), std::invalid_argument);
  // Two padded rows of 8 bytes make exactly 16, and the rows are stored bottom-up.
  FrameBitmap frame(3, 2, rgb555, RowOrder::kBottomUp, PixelBuffer(16, 0));
  EXPECT_EQ(frame.stride(), 8u);
  frame.Row(0)[0] = 0x1F;  // the top row is stored last
  // The low byte 0x1F is blue 31 in little-endian 5-5-5, which reads back as 0x0000FF.
  EXPECT_EQ(frame.RgbAt(0, 0), 0x0000FFu);
  FrameBitmap copy = frame;
  frame.Row(0)[0] = 0;
  EXPECT_EQ(copy.RgbAt(0, 0), 0x0000FFu) << "a copy has rows of its own";
  FrameBitmap moved = std::move(copy);
  EXPECT_EQ(moved.RgbAt(0, 0), 0x0000FFu);
  EXPECT_TRUE(copy.empty());  // NOLINT(bugprone-use-after-move): a moved-from frame is empty
}

// Ink at the picture's edges is clipped, only ink changes pixels, and a picture read turned from its
// frame is painted at the frame pixels it is read from.
TEST(FramePainter, DrawsInkClippedToThePicture) {
  struct Case {
    FrameFlip flip;
    FrameRotation rotation;
    int32_t frame_width, frame_height;
    FramePoint first, second;  // where the picture's (0,0) and (3,2) are in the frame
  };
  // The turned cases use a 3 by 4 frame that reads as the same 4 by 3 picture. With k90, picture
  // (0, 0) sits at the frame's bottom-left, (0, 3).
  for (const Case& c : {Case{FrameFlip::kNone, FrameRotation::kNone, 4, 3, {0, 0}, {3, 2}},
                        Case{FrameFlip::kHorizontal, FrameRotation::kNone, 4, 3, {3, 0}, {0, 2}},
                        Case{FrameFlip::kNone, FrameRotation::k90, 3, 4, {0, 3}, {2, 0}},
                        Case{FrameFlip::kNone, FrameRotation::k270, 3, 4, {2, 0}, {0, 3}},
                        Case{FrameFlip::kHorizontal, FrameRotation::k90, 3, 4, {2, 3}, {0, 0}}}) {
    SCOPED_TRACE("flip " + std::to_string(static_cast<int>(c.flip)) + ", turn " +
                 std::to_string(static_cast<int>(c.rotation)));
    // The buffer holds exactly the frame's rows at the default format's stride.
    const size_t stride = PixelFormat().Stride(c.frame_width);
    FrameBitmap frame(c.frame_width, c.frame_height, PixelFormat(), RowOrder::kTopDown,
                      PixelBuffer(stride * static_cast<size_t>(c.frame_height), 0));
    const uint8_t* stored = frame.Row(0);  // the rows stay where they are when the frame moves
    OrientedFrame picture(std::move(frame), c.flip, c.rotation);
    ASSERT_EQ(picture.width(), 4);
    ASSERT_EQ(picture.height(), 3);
    const uint8_t bits[] = {0b11000000, 0b01000000};  // 2x2, the bottom-left pixel blank
    FramePainter painter(picture);
    painter.DrawMono({2, 2, 1, bits}, -1, -1, 0x010203);  // only its bottom-right pixel lands, at 0,0
    painter.DrawMono({2, 2, 1, bits}, 3, 2, 0x0A0B0C);    // only its top-left pixel lands, at 3,2
    for (int32_t y = 0; y < c.frame_height; ++y) {
      for (int32_t x = 0; x < c.frame_width; ++x) {
        // Every pixel other than the two landing points must stay 0, which shows that clipped ink
        // and blank bits change nothing.
        const uint32_t expected = x == c.first.x && y == c.first.y     ? 0x010203
                                  : x == c.second.x && y == c.second.y ? 0x0A0B0C
                                                                       : 0;
        // Pixels take three bytes each, stored blue, green, red, so the colour is reassembled from
        // the third byte down.
        const uint8_t* pixel = stored + stride * static_cast<size_t>(y) + 3 * static_cast<size_t>(x);
        EXPECT_EQ(uint32_t{pixel[2]} << 16 | uint32_t{pixel[1]} << 8 | pixel[0], expected) << x << "," << y;
      }
    }
  }
}

}  // namespace
