// Motion-JPEG frames as webcams deliver them, whole and damaged, through the capture's own decoder.
#include "capture/v4l2/mjpeg_frame.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tests/capture/webcam_frames.h"

namespace {

// 64x32 gives quadrants of 32x16. Reductions 2 and 4 still divide it evenly, into 32x16 and 16x8.
constexpr int kWidth = 64;
constexpr int kHeight = 32;

// Encoded once on first use and shared by every case. Cases that alter the frame work on a copy.
const Bytes& Whole() {
  static const Bytes jpeg = WebcamJpeg(QuadrantRgb(kWidth, kHeight), kWidth, kHeight);
  return jpeg;
}

// The pixel at (x, y) of blue-green-red rows, as 0xRRGGBB.
uint32_t At(const Bytes& rows, int x, int y) {
  // Rows hold 3 bytes a pixel with no padding, so (16, 8) starts at (8 * 64 + 16) * 3 = 1584.
  const uint8_t* pixel = &rows[(static_cast<size_t>(y) * kWidth + static_cast<size_t>(x)) * 3];
  // Bytes are stored blue, green, red, so pixel[2] becomes the top byte of 0xRRGGBB.
  return uint32_t{pixel[2]} << 16 | uint32_t{pixel[1]} << 8 | pixel[0];
}

// Each of the three channels may differ by at most 12, leaving room for JPEG's loss of precision.
bool Near(uint32_t a, uint32_t b) {
  for (int shift : {0, 8, 16})
    if (std::abs(static_cast<int>(a >> shift & 0xFF) - static_cast<int>(b >> shift & 0xFF)) > 12)
      return false;
  return true;
}

struct GoodCase {
  const char* name;
  std::function<Bytes()> frame;
};

class WholeFrames : public testing::TestWithParam<GoodCase> {};

TEST_P(WholeFrames, DecodeToTheQuadrantsInBlueGreenRedOrder) {
  const Bytes frame = GetParam().frame();
  Bytes rows;
  std::string why;
  // The expected size is passed in, so a frame of any other size is refused; see AnotherSize
  // below.
  ASSERT_TRUE(DecodeMjpegFrame(frame.data(), frame.size(), kWidth, kHeight, rows, why)) << why;
  // 64 * 32 * 3 = 6144 bytes.
  ASSERT_EQ(rows.size(), size_t{kWidth} * kHeight * 3);
  // These sample the middle of each quadrant: x 16 or 48, y 8 or 24. The quadrant number picks the
  // column by % 2 and the row by / 2.
  const int xs[] = {kWidth / 4, kWidth * 3 / 4}, ys[] = {kHeight / 4, kHeight * 3 / 4};
  for (int quadrant : {kTopLeft, kTopRight, kBottomLeft, kBottomRight}) {
    const uint32_t seen = At(rows, xs[quadrant % 2], ys[quadrant / 2]);
    EXPECT_TRUE(Near(seen, kQuadrantColours[quadrant]))
        << "quadrant " << quadrant << ": " << std::hex << seen;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Frames, WholeFrames,
    testing::Values(GoodCase{"AsUvcCamerasSendThem", [] { return Whole(); }},
                    GoodCase{"WithoutHuffmanTables", [] { return WithoutHuffmanTables(Whole()); }},
                    // Cameras hand over buffers padded after the end marker.
                    GoodCase{"PaddedAfterTheEnd",
                             [] {
                               // 4096 zero bytes after the end marker must not count as damage.
                               Bytes padded = Whole();
                               padded.resize(padded.size() + 4096, 0);
                               return padded;
                             }}),
    [](const testing::TestParamInfo<GoodCase>& test) { return std::string(test.param.name); });

// A camera that offers only a large size: decoded at half or a quarter of it, as libv4l2 would give it.
TEST(ReducedFrames, DecodeToTheQuadrantsAtTheFraction) {
  // A reduction of 2 gives 32x16 (1536 bytes of rows); a reduction of 4 gives 16x8 (384 bytes).
  for (unsigned reduction : {2u, 4u}) {
    Bytes rows;
    std::string why;
    ASSERT_TRUE(DecodeMjpegFrame(Whole().data(), Whole().size(), kWidth, kHeight, rows, why, reduction))
        << why;
    const int width = kWidth / static_cast<int>(reduction), height = kHeight / static_cast<int>(reduction);
    ASSERT_EQ(rows.size(), static_cast<size_t>(width * height * 3)) << reduction;
    const int xs[] = {width / 4, width * 3 / 4}, ys[] = {height / 4, height * 3 / 4};
    for (int quadrant : {kTopLeft, kTopRight, kBottomLeft, kBottomRight}) {
      // Indexed with the reduced width, since the rows are that narrow.
      const uint8_t* pixel = &rows[static_cast<size_t>((ys[quadrant / 2] * width + xs[quadrant % 2]) * 3)];
      const uint32_t seen = uint32_t{pixel[2]} << 16 | uint32_t{pixel[1]} << 8 | pixel[0];
      EXPECT_TRUE(Near(seen, kQuadrantColours[quadrant])) << reduction << ": quadrant " << quadrant;
    }
  }
}

struct DamageCase {
  const char* name;
  std::function<Bytes()> frame;
  const char* why;  // how the reason begins
};

class DamagedFrames : public testing::TestWithParam<DamageCase> {};

// count must not exceed the whole frame's size.
Bytes FirstBytes(size_t count) { return Bytes(Whole().begin(), Whole().begin() + static_cast<long>(count)); }

// Halfway through the entropy-coded data, after the start-of-scan segment.
size_t MiddleOfTheScan() {
  const Bytes& jpeg = Whole();
  // Looks for the start-of-scan marker FF DA. Its two-byte big-endian length counts itself, so the
  // entropy-coded data begins at at + 2 + length.
  for (size_t at = 2; at + 1 < jpeg.size(); ++at)
    if (jpeg[at] == 0xFF && jpeg[at + 1] == 0xDA) {
      const size_t data = at + 2 + (size_t{jpeg[at + 2]} << 8 | jpeg[at + 3]);
      // The point halfway between the scan data's start and the 2-byte end marker. The function
      // returns 0 if no scan is found.
      return data + (jpeg.size() - 2 - data) / 2;
    }
  return 0;
}

TEST_P(DamagedFrames, AreRefused) {
  const Bytes frame = GetParam().frame();
  Bytes rows;
  std::string why;
  EXPECT_FALSE(DecodeMjpegFrame(frame.data(), frame.size(), kWidth, kHeight, rows, why));
  // rfind(prefix, 0) == 0 holds only when the reason begins with the expected text.
  EXPECT_EQ(why.rfind(GetParam().why, 0), 0u) << why;
}

INSTANTIATE_TEST_SUITE_P(
    Frames, DamagedFrames,
    testing::Values(
        // Where libjpeg alone would fill the rest with grey and call it a picture.
        DamageCase{"CutInTheScan", [] { return FirstBytes(MiddleOfTheScan()); }, "damaged frame: "},
        DamageCase{"CutBeforeTheEndMarker", [] { return FirstBytes(Whole().size() - 2); }, "damaged frame: "},
        DamageCase{"CutInTheHeader", [] { return FirstBytes(100); }, "damaged frame: "},
        // A lost packet: the scan goes on with a marker where data should be.
        DamageCase{"MarkerInTheScan",
                   [] {
                     Bytes broken = Whole();
                     // FF D9, the end-of-image marker, is written where scan data should continue,
                     // splitting the scan.
                     broken[MiddleOfTheScan()] = 0xFF;
                     broken[MiddleOfTheScan() + 1] = 0xD9;
                     return broken;
                   },
                   "damaged frame: "},
        DamageCase{"Empty", [] { return Bytes{}; }, "damaged frame: "},
        DamageCase{"NotAJpeg", [] { return Bytes(4000, 0x5A); }, "damaged frame: "},
        DamageCase{"AnotherSize",
                   [] { return WebcamJpeg(QuadrantRgb(kWidth / 2, kHeight), kWidth / 2, kHeight); },
                   "a frame of 32x32 in a stream of 64x32"}),
    [](const testing::TestParamInfo<DamageCase>& test) { return std::string(test.param.name); });

}  // namespace
