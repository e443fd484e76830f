/*
 * Runs the guest script once, as a global googletest environment set up before any test. It passes
 * the stillcam binary, the loopback producer, the camera, the guest cache and a results folder,
 * plus the plugin paths when the build has them. The exit status and combined output are kept, and
 * each GuestTest skips or fails on them first. Tests then read the per-case files the guest left,
 * named after the case with a suffix such as .status, .out, .err, .left or .ms. The free functions
 * check decoded pictures by mean colours over areas.
 */
#include "tests/capture/guest_run.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "cgi/cgi_response.h"
#include "tests/capture/webcam_frames.h"
#include "tests/support/process_runner.h"

// The test process's full environment is passed on to the script.
extern char** environ;

namespace {

// The exit status GuestTest::SetUp treats as a skip.
constexpr int kSkipped = 77;

// The libcamera plugin, when the build made one: the guest then has libcamera and vimc as well.
#ifdef LIBCAMERA_PLUGIN
const std::vector<std::string> kPluginArguments = {LIBCAMERA_PLUGIN, LIBCAMERA_PLUGIN_INSTALLED};
#else
const std::vector<std::string> kPluginArguments;
#endif

class GuestRun : public testing::Environment {
 public:
  void SetUp() override {
    // STILLCAM_GUEST_RESULTS names a folder to keep what the guest left, for a look after the run.
    if (const char* keep = std::getenv("STILLCAM_GUEST_RESULTS")) {
      results_path = keep;
    } else {
      // Without the variable, results go to a TempFolder that lives until TearDown.
      temporary = std::make_unique<TempFolder>();
      results_path = temporary->path();
    }
    std::vector<std::string> env;
    for (char** variable = environ; *variable != nullptr; ++variable) env.emplace_back(*variable);
    std::vector<std::string> arguments = {STILLCAM_SOURCE_DIR "/tests/capture/vivid/run-guest.sh",
                                          STILLCAM_BINARY,
                                          LOOPBACK_PRODUCER,
                                          UVC_CAMERA,
                                          GUEST_CACHE_DIR,
                                          results_path};
    arguments.insert(arguments.end(), kPluginArguments.begin(), kPluginArguments.end());
    ProcessResult run = RunProcess("/bin/bash", arguments, env);
    status = run.exit_status;
    // Standard output then standard error, shown when the guest fails or skips.
    log = run.out + run.err;
    if (status == 0) {
      // Timings are printed only after a successful run, each .ms file's contents as read.
      auto ms = [this](const char* name) { return ReadFileBytes(results_path + "/" + name + ".ms"); };
      std::printf(
          "guest request durations under TCG: vivid large %s ms, large without warm-up %s ms; "
          "loopback YUYV large %s ms, MJPEG large %s ms\n",
          ms("large").c_str(), ms("large_no_warm_up").c_str(), ms("loopback_yuyv_large_caption").c_str(),
          ms("loopback_mjpeg").c_str());
      // Only a build with the plugin runs the libcamera cases.
      if (!kPluginArguments.empty())
        std::printf("libcamera (vimc) large %s ms, unknown camera %s ms\n", ms("lc_large").c_str(),
                    ms("lc_unknown").c_str());
    }
  }
  void TearDown() override { temporary.reset(); }

  std::unique_ptr<TempFolder> temporary;
  std::string results_path;
  int status = -1;
  std::string log;
};

// Registered during static initialisation so googletest sets it up before any test. The pointer
// lets the fixtures read the status and results.
GuestRun* const guest =
    static_cast<GuestRun*>(testing::AddGlobalTestEnvironment(new GuestRun));  // gtest owns it

}  // namespace

void GuestTest::SetUp() {
  if (guest->status == kSkipped) GTEST_SKIP() << "GUEST SKIPPED: " << guest->log;
  // Any other non-zero status fails every guest test and shows the guest's log.
  ASSERT_EQ(guest->status, 0) << "the guest failed:\n" << guest->log;
}

std::string GuestTest::Result(const std::string& name) { return ReadFileBytes(ResultPath(name)); }

std::string GuestTest::ResultPath(const std::string& name) { return guest->results_path + "/" + name; }

DecodedJpeg GuestTest::Picture(const std::string& name, const std::string& err) {
  EXPECT_EQ(Result(name + ".status"), "0\n") << name;
  EXPECT_EQ(Result(name + ".err"), err) << name;
  EXPECT_EQ(Result(name + ".left"), "") << name << ": files left in TMPDIR";
  std::string out = Result(name + ".out");
  // The response must begin with the CGI header and end with the JPEG end marker FF D9. std::min
  // keeps substr in range when the output is shorter than the header.
  EXPECT_EQ(out.substr(0, kResponseHeaderSize), kResponseHeader) << name;
  EXPECT_TRUE(out.ends_with("\xFF\xD9")) << name << ": the JPEG is not complete";
  return DecodeJpeg(out.substr(std::min(out.size(), kResponseHeaderSize)));
}

std::string GuestTest::QuietFailure(const std::string& name) {
  // A quiet failure still exits 0 but writes nothing to standard output; its standard error is
  // returned for the caller to check.
  EXPECT_EQ(Result(name + ".status"), "0\n") << name;
  EXPECT_EQ(Result(name + ".out"), "") << name;
  EXPECT_EQ(Result(name + ".left"), "") << name << ": files left in TMPDIR";
  return Result(name + ".err");
}

void GuestTest::ExpectQuietFailureInBoundedTime(const std::string& name, const std::string& why) {
  const std::string err = QuietFailure(name);
  // rfind at 0 checks that err starts with why. The first newline being the last character means
  // exactly one line, and the run must take under 10000 ms.
  EXPECT_EQ(err.rfind(why, 0), 0u) << name << ": " << err;
  EXPECT_EQ(err.find('\n'), err.size() - 1) << name << ": " << err;
  EXPECT_LT(std::stoi(Result(name + ".ms")), 10000) << name;
}

uint32_t MeanColour(const DecodedJpeg& picture, int x, int y, int half) {
  uint32_t sums[3] = {};
  // Averages the square of side 2 * half starting at (x - half, y - half), with its far edges
  // excluded; half 32 gives 4096 pixels.
  for (int row = y - half; row < y + half; ++row)
    for (int column = x - half; column < x + half; ++column) {
      const uint32_t pixel = picture.At(column, row);
      for (int channel = 0; channel < 3; ++channel) sums[channel] += pixel >> (16 - 8 * channel) & 0xFF;
    }
  const uint32_t count = uint32_t(4 * half * half);
  return (sums[0] / count) << 16 | (sums[1] / count) << 8 | sums[2] / count;
}

void ExpectQuadrants(const DecodedJpeg& picture, const std::string& name) {
  const int centres[][2] = {{1, 1}, {3, 1}, {1, 3}, {3, 3}};  // in quarters of the width and height
  // At width 640, half is min(32, 40) = 32. The square spans at most width/4 plus or minus
  // width/16, inside its quadrant.
  const int half = std::min(32, picture.width / 16);          // well inside the quadrant at every size
  for (int quadrant : {kTopLeft, kTopRight, kBottomLeft, kBottomRight}) {
    const uint32_t seen = MeanColour(picture, picture.width * centres[quadrant][0] / 4,
                                     picture.height * centres[quadrant][1] / 4, half);
    // Compared with ColoursNear at a tolerance of 24.
    EXPECT_TRUE(ColoursNear(seen, kQuadrantColours[quadrant], 24))
        << name << ": quadrant " << quadrant << " is " << std::hex << seen << ", not "
        << kQuadrantColours[quadrant];
  }
}

int WhiteBarLevel(const DecodedJpeg& picture) {
  long sum = 0, count = 0;
  // Averages the mean of the three channels over the left eighth of the width, from half to seven
  // eighths of the height. An empty area gives 0.
  for (int y = picture.height / 2; y < picture.height * 7 / 8; ++y)
    for (int x = 0; x < picture.width / 8; ++x, ++count) {
      const uint32_t pixel = picture.At(x, y);
      sum += ((pixel >> 16 & 0xFF) + (pixel >> 8 & 0xFF) + (pixel & 0xFF)) / 3;
    }
  return count == 0 ? 0 : static_cast<int>(sum / count);
}
