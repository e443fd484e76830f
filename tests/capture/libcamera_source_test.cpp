// The program's side of the libcamera plugin: frames kept as the BMP path stores them, the plugin
// looked for and refused, and the lock taken before libcamera starts. The plugin against a real
// camera is proven in the guest (libcamera_test.cpp).
#include "capture/libcamera/libcamera_source.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/capture/fake_camera.h"
#include "tests/support/process_runner.h"

namespace {

#ifdef LIBCAMERA_PLUGIN
constexpr const char* kBuiltPlugin = LIBCAMERA_PLUGIN;
#else
constexpr const char* kBuiltPlugin = nullptr;
#endif

struct KeepCase {
  const char* name;
  uint32_t pixels;
  uint32_t stride;
  std::vector<uint8_t> data;  // two pixels wide, two rows
  size_t size_cut;            // bytes the camera left out at the end
  std::vector<uint8_t> kept;  // blue, green, red; empty: refused
};

TEST(LibcameraFrame, KeptAsBlueGreenRedRowsTopDown) {
  const std::vector<uint8_t> kBgr = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  const KeepCase cases[] = {
      {"RGB888 as it is", STILLCAM_LIBCAMERA_BGR, 6, kBgr, 0, kBgr},
      {"BGR888 swapped", STILLCAM_LIBCAMERA_RGB, 6, {3, 2, 1, 6, 5, 4, 9, 8, 7, 12, 11, 10}, 0, kBgr},
      {"XRGB8888 without its fourth byte",
       STILLCAM_LIBCAMERA_BGRX,
       8,
       {1, 2, 3, 99, 4, 5, 6, 99, 7, 8, 9, 99, 10, 11, 12, 99},
       0,
       kBgr},
      {"rows padded",
       STILLCAM_LIBCAMERA_BGR,
       8,
       {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0},
       0,
       kBgr},
      {"last row's padding left out",
       STILLCAM_LIBCAMERA_BGR,
       8,
       {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0},
       2,
       kBgr},
      {"cut short", STILLCAM_LIBCAMERA_BGR, 6, kBgr, 1, {}},
      {"rows narrower than the width", STILLCAM_LIBCAMERA_BGRX, 6, kBgr, 0, {}},
      {"a layout of another version", 99, 6, kBgr, 0, {}},
  };
  for (const KeepCase& c : cases) {
    SCOPED_TRACE(c.name);
    const stillcam_libcamera_frame frame{2, 2, c.stride, c.pixels, c.data.data(), c.data.size() - c.size_cut,
                                         0};
    std::vector<uint8_t> kept;
    EXPECT_EQ(LibcameraSource::KeepFrame(frame, kept), !c.kept.empty());
    if (!c.kept.empty()) {
      EXPECT_EQ(kept, c.kept);
    }
  }
}

class LibcameraSourceTest : public testing::Test {
 protected:
  LibcameraChoice Choice(std::string plugin, std::string camera_id = "") {
    return {std::move(plugin), std::move(camera_id), dev_.path(), false};
  }

  TempFolder dev_;
  FakeCamera io_;
  std::string failure_;
};

TEST_F(LibcameraSourceTest, APluginThatIsMissingOrNotOursIsAFailedConnection) {
  const struct {
    std::string plugin;
    std::string says;
  } cases[] = {
      {dev_.path() + "/stillcam-libcamera.so", "libcamera: the plugin is not installed: " + dev_.path()},
      {SharedLibraryNotOurs(), "is a plugin for another stillcam"},
  };
  for (const auto& c : cases) {
    LibcameraSource source(io_, Choice(c.plugin), {200, 200}, 0, failure_);
    EXPECT_FALSE(source.Connect());
    EXPECT_NE(failure_.find(c.says), std::string::npos) << failure_;
  }
}

class BuiltPluginTest : public LibcameraSourceTest {
 protected:
  void SetUp() override {
    if (kBuiltPlugin == nullptr) GTEST_SKIP() << "built without -DSTILLCAM_LIBCAMERA=ON";
  }
};

// This machine has no camera of libcamera's: the plugin loads, libcamera starts and finds none.
TEST_F(BuiltPluginTest, TheBuiltPluginLoadsAndSaysWhatLibcameraFound) {
  for (const char* id : {"", "no such camera"}) {
    LibcameraSource source(io_, Choice(kBuiltPlugin, id), {200, 200}, 0, failure_);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(source.Connect());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "libcamera's log is silent";
    EXPECT_EQ(failure_, *id ? "libcamera: no camera 'no such camera'" : "libcamera: no camera");
  }
}

// A request in progress holds the media nodes; the next waits, asking whether to give way.
TEST_F(BuiltPluginTest, TheMediaNodesAreLockedBeforeLibcameraStarts) {
  WriteFileBytes(dev_.path() + "/media0", "");
  WriteFileBytes(dev_.path() + "/media1", "");
  LockHolder holder(dev_.path() + "/media1");
  std::vector<std::string> asked;
  LibcameraSource source(io_, Choice(kBuiltPlugin, "cam 1"), {200, 5000}, 0, failure_,
                         [&](const std::string& device) {
                           asked.push_back(device);
                           return asked.size() == 3;
                         });
  EXPECT_FALSE(source.Connect());
  EXPECT_EQ(asked, std::vector<std::string>(3, "libcamera:cam 1"));
  EXPECT_EQ(failure_, "") << "giving way is not a failure to report";

  LibcameraSource waited_out(io_, Choice(kBuiltPlugin), {200, 300}, 0, failure_);
  EXPECT_FALSE(waited_out.Connect());
  EXPECT_EQ(failure_, "libcamera: still in use by another request after 300 ms");
}

}  // namespace
