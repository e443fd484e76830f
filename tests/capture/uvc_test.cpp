// stillcam against the kernel's USB webcam driver, uvcvideo, in the qemu guest: our USB Video Class
// camera (uvc_camera.cpp) attached through the USB/IP virtual host controller, the first camera, so
// that every request finds it by itself (tests/capture/vivid/uvc-cases.sh).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "cgi/cgi_response.h"
#include "tests/capture/guest_run.h"

namespace {

class UvcGuest : public GuestTest {
 protected:
  // Twelve requests at once; in the second batch the camera is pulled while they take turns on it:
  // each answer is a whole right picture or, quietly, nothing, and there are both.
  static void ExpectWholeOrNothing(const std::string& batch, bool pulled) {
    int whole = 0;
    for (int i = 1; i <= 12; ++i) {
      const std::string request = batch + "." + std::to_string(i);
      EXPECT_EQ(Result(request + ".status"), "0\n") << request;
      const std::string out = Result(request + ".out");
      if (out.empty() && pulled) continue;
      EXPECT_EQ(Result(request + ".err"), "") << request;
      ASSERT_EQ(out.substr(0, kResponseHeaderSize), kResponseHeader)
          << request << ": " << out.size() << " bytes";
      DecodedJpeg picture = DecodeJpeg(out.substr(kResponseHeaderSize));
      ASSERT_TRUE(picture.ok) << request << ": " << picture.error;
      EXPECT_TRUE(out.ends_with("\xFF\xD9")) << request;
      EXPECT_EQ(picture.width, 640) << request;
      ExpectQuadrants(picture, request);
      ++whole;
    }
    if (pulled) {
      EXPECT_GT(whole, 0) << batch << ": the camera was pulled before the first request had its picture";
      EXPECT_LT(whole, 12) << batch << ": the camera was not pulled during the batch";
    }
    EXPECT_EQ(Result(batch + ".left"), "") << batch << ": files left in TMPDIR";
  }
};

#ifdef STILLCAM_SANITIZED
constexpr bool kLoadBatches = false;
#else
constexpr bool kLoadBatches = true;
#endif

// The mean level of a picture, 0 to 255.
int MeanLevel(const DecodedJpeg& picture) {
  const uint32_t colour = MeanColour(picture, picture.width / 2, picture.height / 2, picture.height / 2);
  return int((colour >> 16) + (colour >> 8 & 0xFF) + (colour & 0xFF)) / 3;
}

// The camera marks the middle of its frames: black in YUYV, white in MJPEG.
enum class Mark { kYuyv, kMjpeg };

void ExpectMark(const DecodedJpeg& picture, Mark mark, const std::string& name) {
  const uint32_t seen = MeanColour(picture, picture.width / 2, picture.height / 2, picture.width / 32);
  EXPECT_TRUE(ColoursNear(seen, mark == Mark::kYuyv ? 0x000000 : 0xFFFFFF, 40))
      << name << ": the middle is " << std::hex << seen << ", not the "
      << (mark == Mark::kYuyv ? "YUYV" : "MJPEG") << " mark";
}

TEST_F(UvcGuest, UvcvideoBindsTheCameraWithACaptureAndAMetadataNode) {
  EXPECT_EQ(Result("uvc_camera.attach"), "attached 0\n") << Result("uvc_camera.camera");
  // Both nodes; stillcam, told no device, must take the capture one (the pictures below).
  EXPECT_EQ(Result("uvc_camera.nodes"),
            "video0 stillcam test camera: stillcam \n"
            "video1 stillcam test camera: stillcam \n")
      << "uvcvideo did not bind the camera; its messages:\n"
      << Result("uvc.dmesg");
  // Plugged in again while a program held the old capture node open: the new one is numbered after it.
  EXPECT_EQ(Result("uvc_mjpeg.nodes").rfind("video1 ", 0), 0u) << Result("uvc_mjpeg.nodes");
  // Every camera ended unplugged, its nodes gone.
  EXPECT_EQ(Result("uvc.devices.after"), "ls: /dev/video*: No such file or directory\n");
}

struct SizeCase {
  const char* run;
  int width;
  int height;
  Mark mark;
};

void PrintTo(const SizeCase& c, std::ostream* out) { *out << c.run; }

class UvcPictures : public UvcGuest, public testing::WithParamInterface<SizeCase> {};

TEST_P(UvcPictures, ComeBackWholeAtTheirSizeAndTheRightWayRound) {
  const SizeCase& c = GetParam();
  DecodedJpeg picture = Picture(c.run);
  ASSERT_TRUE(picture.ok) << c.run << ": " << picture.error;
  EXPECT_EQ(picture.width, c.width) << c.run;
  EXPECT_EQ(picture.height, c.height) << c.run;
  ExpectQuadrants(picture, c.run);
  ExpectMark(picture, c.mark, c.run);
}

INSTANTIATE_TEST_SUITE_P(Cameras, UvcPictures,
                         testing::Values(
                             // A camera that offers both: stillcam (libv4l2) takes YUYV.
                             SizeCase{"uvc_large", 640, 480, Mark::kYuyv},
                             SizeCase{"uvc_medium", 320, 240, Mark::kYuyv},
                             SizeCase{"uvc_small", 160, 120, Mark::kYuyv},
                             // MJPEG only, every other frame without Huffman tables, plugged in while the
                             // last camera's node was still held open.
                             SizeCase{"uvc_mjpeg_large", 640, 480, Mark::kMjpeg},
                             SizeCase{"uvc_mjpeg_medium", 320, 240, Mark::kMjpeg},
                             SizeCase{"uvc_mjpeg_small", 160, 120, Mark::kMjpeg},
                             // The first and every second frame cut short, every third flagged with the error
                             // bit: only whole frames are served, after the warm-up and without one.
                             SizeCase{"uvc_cut_flagged", 640, 480, Mark::kMjpeg},
                             SizeCase{"uvc_cut_flagged_at_once", 640, 480, Mark::kMjpeg},
                             // A second before the first frame.
                             SizeCase{"uvc_slow_start", 640, 480, Mark::kYuyv}),
                         [](const testing::TestParamInfo<SizeCase>& test) {
                           return std::string(test.param.run);
                         });

TEST_F(UvcGuest, BrightnessIsSetThroughTheProcessingUnit) {
  DecodedJpeg dark = Picture("uvc_dark");
  DecodedJpeg normal = Picture("uvc_large");
  DecodedJpeg bright = Picture("uvc_bright");
  ASSERT_TRUE(dark.ok && normal.ok && bright.ok) << dark.error << normal.error << bright.error;
  // 200 clips the brighter channels: less of a step up than 40 is down.
  EXPECT_LT(MeanLevel(dark) + 40, MeanLevel(normal));
  EXPECT_LT(MeanLevel(normal) + 15, MeanLevel(bright));
}

// What the camera does wrong, and how the request's one verbose line begins.
struct SilentCase {
  const char* run;
  const char* why;
};

void PrintTo(const SilentCase& c, std::ostream* out) { *out << c.run; }

class UvcSilent : public UvcGuest, public testing::WithParamInterface<SilentCase> {};

TEST_P(UvcSilent, IsAQuietFailureInBoundedTime) {
  const SilentCase& c = GetParam();
  ExpectQuietFailureInBoundedTime(c.run, c.why);
}

INSTANTIATE_TEST_SUITE_P(
    Cameras, UvcSilent,
    testing::Values(SilentCase{"uvc_all_cut", "stillcam: /dev/video0: only damaged frames"},
                    SilentCase{"uvc_stopped", "stillcam: /dev/video0: no frame"},
                    SilentCase{"uvc_pulled_mid_stream", "stillcam: /dev/video0: "},
                    SilentCase{"uvc_pulled_starting", "stillcam: /dev/video0: "}),
    [](const testing::TestParamInfo<SilentCase>& test) { return std::string(test.param.run); });

TEST_F(UvcGuest, TwelveSimultaneousRequestsAllGetWholePictures) {
  if (!kLoadBatches) GTEST_SKIP() << "the sanitized guest leaves out its load batches";
  ExpectWholeOrNothing("uvc_batch", false);
}

TEST_F(UvcGuest, TwelveSimultaneousRequestsWithTheCameraPulledGetWholePicturesOrNothing) {
  if (!kLoadBatches) GTEST_SKIP() << "the sanitized guest leaves out its load batches";
  ExpectWholeOrNothing("uvc_batch_pulled", true);
}

// A camera whose auto exposure brightens from dark to settled over 1.5 s after each stream start:
// a request with the default settings serves a picture within 10% of the settled brightness (that
// of the same camera without the ramp).
TEST_F(UvcGuest, AnExposureRampIsWaitedOut) {
  DecodedJpeg ramped = Picture("uvc_ramp");
  DecodedJpeg settled = Picture("uvc_large");
  ASSERT_TRUE(ramped.ok && settled.ok) << ramped.error << settled.error;
  std::printf("exposure ramp: served level %d, settled %d\n", MeanLevel(ramped), MeanLevel(settled));
  EXPECT_NEAR(MeanLevel(ramped), MeanLevel(settled), MeanLevel(settled) / 10);
}

}  // namespace
