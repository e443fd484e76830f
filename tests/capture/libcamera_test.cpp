// stillcam through its libcamera plugin against a real pipeline: the kernel's vimc driver in the qemu
// guest (tests/capture/vivid/libcamera-cases.sh), whose nodes must be configured link by link first,
// as a Raspberry Pi camera's are.
#include <gtest/gtest.h>

#include <string>

#include "tests/capture/guest_run.h"

namespace {

#ifdef LIBCAMERA_PLUGIN
constexpr bool kPluginBuilt = true;
#else
constexpr bool kPluginBuilt = false;
#endif

class LibcameraGuest : public GuestTest {
 protected:
  void SetUp() override {
    GuestTest::SetUp();
    if (!kPluginBuilt) GTEST_SKIP() << "built without -DSTILLCAM_LIBCAMERA=ON";
  }
};

// vimc's sensor draws 75% colour bars, left to right, through its debayer and scaler, under text and
// a band across the middle; the lowest eighth is bars alone.
void ExpectVimcColourBars(const DecodedJpeg& picture, const std::string& name) {
  const uint32_t bars[] = {0xBFBFBF, 0xBFBF00, 0x00BFBF, 0x00BF00, 0xBF00BF, 0xBF0000, 0x0000BF, 0x000000};
  for (int bar = 0; bar < 8; ++bar) {
    const int x = picture.width * (2 * bar + 1) / 16;
    const uint32_t seen = picture.At(x, picture.height * 7 / 8);
    EXPECT_TRUE(ColoursNear(seen, bars[bar], 32)) << name << ": bar " << bar << " is " << std::hex << seen;
  }
}

struct SizeCase {
  const char* run;
  int width;  // the nearest vimc's pipeline delivers: its scaler's output is a multiple of 6 wide
  int height;
};

void PrintTo(const SizeCase& c, std::ostream* out) { *out << c.run; }

class LibcameraSizes : public LibcameraGuest, public testing::WithParamInterface<SizeCase> {};

TEST_P(LibcameraSizes, OnlyVimcThereItIsTheFirstCameraAtTheNearestSize) {
  const SizeCase& c = GetParam();
  DecodedJpeg picture = Picture(c.run);
  ASSERT_TRUE(picture.ok) << c.run << ": " << picture.error;
  EXPECT_EQ(picture.width, c.width) << c.run;
  EXPECT_EQ(picture.height, c.height) << c.run;
  ExpectVimcColourBars(picture, c.run);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, LibcameraSizes,
    testing::Values(SizeCase{"lc_large", 636, 480}, SizeCase{"lc_large_caption", 636, 480},
                    SizeCase{"lc_together1", 636, 480}, SizeCase{"lc_together2", 318, 240},
                    SizeCase{"lc_together3", 156, 120}, SizeCase{"lc_named", 636, 480}),
    [](const testing::TestParamInfo<SizeCase>& test) { return std::string(test.param.run); });

TEST_F(LibcameraGuest, TheCaptionGoesOnAtTheBottom) {
  DecodedJpeg plain = Picture("lc_large");
  DecodedJpeg captioned = Picture("lc_large_caption");
  ASSERT_TRUE(plain.ok && captioned.ok);
  int changed = 0;
  for (int y = captioned.height - 30; y < captioned.height; ++y)
    for (int x = 0; x < captioned.width / 2; ++x)
      changed += !ColoursNear(plain.At(x, y), captioned.At(x, y), 64);
  EXPECT_GT(changed, 200);
}

TEST_F(LibcameraGuest, BesideAV4l2CameraTheV4l2OneIsFirst) {
  DecodedJpeg picture = Picture("lc_vivid_first");
  ASSERT_TRUE(picture.ok) << picture.error;
  EXPECT_EQ(picture.width, 640);  // vivid's size; vimc's would be 636
  EXPECT_EQ(picture.height, 480);
}

// libcamera's names: Brightness reaches vimc's sensor, and a control the camera lacks is said in one
// line while the picture is still served.
TEST_F(LibcameraGuest, ControlsGoByLibcamerasNames) {
  DecodedJpeg plain = Picture("lc_large");
  DecodedJpeg bright =
      Picture("lc_controls",
              "stillcam: libcamera: control NoSuchControl: no such control on platform/vimc.0 Sensor B\n");
  ASSERT_TRUE(plain.ok && bright.ok);
  const int x = bright.width * 15 / 16, y = bright.height * 7 / 8;  // in the black bar
  EXPECT_GT(bright.At(x, y) & 0xFF, (plain.At(x, y) & 0xFF) + 0x40) << std::hex << bright.At(x, y);
}

TEST_F(LibcameraGuest, AnUnknownCameraFailsQuietly) {
  EXPECT_EQ(QuietFailure("lc_unknown"), "");
  // Asked to say why: libcamera's own warnings and errors, then stillcam's line, one line each.
  const std::string err = QuietFailure("lc_unknown_verbose");
  EXPECT_TRUE(err.ends_with("stillcam: libcamera: no camera 'no such camera'\n")) << err;
  for (size_t line = 0; line < err.size(); line = err.find('\n', line) + 1)
    EXPECT_EQ(err.compare(line, 10, "stillcam: "), 0) << err.substr(line);
}

}  // namespace
