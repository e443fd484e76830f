// The settings record: every variable, its default, and what a value that cannot be used becomes.
#include "cgi/settings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tests/support/process_runner.h"

namespace {

// Adapts the map to the name lookup ReadSettings takes: an absent name gives nullptr, a present
// one a pointer into the map's own string. That pointer stays valid only while the map lives,
// which here covers the whole ReadSettings call.
Settings Read(const std::map<std::string, std::string>& environment, std::vector<std::string>& warnings) {
  return ReadSettings(
      [&](const char* name) {
        auto found = environment.find(name);
        return found == environment.end() ? nullptr : found->second.c_str();
      },
      warnings);
}

// A variable set to an empty string must read exactly as one that is not set at all. Each of the
// two environments is checked against the same defaults, with no warning.
TEST(Settings, DefaultsWhenNothingOrOnlyEmptyValuesAreSet) {
  const std::string kVariables[] = {"TMPDIR",           "STILLCAM_DEVICE",   "STILLCAM_SKIP_FRAMES",
                                    "STILLCAM_VERBOSE", "STILLCAM_FONT",     "STILLCAM_BOLD_FONT",
                                    "STILLCAM_SHARE",   "STILLCAM_CONTROLS", "STILLCAM_FLIP",
                                    "STILLCAM_ROTATE"};
  std::map<std::string, std::string> empty;
  // Each listed name is present with the value "", which is not the same as absent in the lookup
  // above.
  for (const std::string& name : kVariables) empty[name] = "";
  for (const auto& environment : {std::map<std::string, std::string>{}, empty}) {
    SCOPED_TRACE(environment.empty() ? "nothing set" : "everything set and empty");
    std::vector<std::string> warnings;
    Settings settings = Read(environment, warnings);
    EXPECT_EQ(settings.temporary_folder, "/tmp");
    EXPECT_EQ(settings.device, std::nullopt);
    // No number of frames to skip is the default; the run then waits for a settled picture instead
    // of counting frames.
    EXPECT_EQ(settings.skip_frames, std::nullopt) << "until the picture has settled";
    EXPECT_FALSE(settings.verbose);
    EXPECT_EQ(settings.font, "");
    EXPECT_EQ(settings.bold_font, "");
    // Sharing is on unless switched off, unlike verbose, which is off unless switched on.
    EXPECT_TRUE(settings.share);
    EXPECT_TRUE(settings.camera_controls.empty());
    EXPECT_EQ(settings.flip, FrameFlip::kNone);
    EXPECT_EQ(settings.rotation, FrameRotation::kNone);
    EXPECT_TRUE(warnings.empty());
  }
}

// Every variable holds a usable value here, and each must come through unchanged and without a
// warning.
TEST(Settings, ValuesAreTakenAsTheyStand) {
  std::vector<std::string> warnings;
  Settings settings = Read({{"TMPDIR", "/var/tmp/cam"},
                            {"STILLCAM_DEVICE", "file:/srv/offline.bmp"},
                            {"STILLCAM_SKIP_FRAMES", "12"},
                            {"STILLCAM_VERBOSE", "1"},
                            {"STILLCAM_FONT", "/fonts/a.ttf"},
                            {"STILLCAM_BOLD_FONT", "/fonts/b.ttf"},
                            {"STILLCAM_SHARE", "0"},
                            {"STILLCAM_CONTROLS", "brightness=40,auto_exposure=1"},
                            {"STILLCAM_FLIP", "hv"},
                            {"STILLCAM_ROTATE", "270"}},
                           warnings);
  EXPECT_EQ(settings.temporary_folder, "/var/tmp/cam");
  EXPECT_EQ(settings.device, "file:/srv/offline.bmp");
  EXPECT_EQ(settings.skip_frames, 12);
  EXPECT_TRUE(settings.verbose);
  EXPECT_EQ(settings.font, "/fonts/a.ttf");
  EXPECT_EQ(settings.bold_font, "/fonts/b.ttf");
  EXPECT_FALSE(settings.share);
  // Controls come back as name and whole-number pairs, in the order they were written.
  EXPECT_EQ(settings.camera_controls, (std::vector<CameraControl>{{"brightness", 40}, {"auto_exposure", 1}}));
  // "hv" is the one word for both flips; "vh" is rejected in the flip and rotate test below.
  EXPECT_EQ(settings.flip, FrameFlip::kBoth);
  EXPECT_EQ(settings.rotation, FrameRotation::k270);
  EXPECT_TRUE(warnings.empty());
}

// One rule for every number and switch: a whole value in range is used, anything else is reported in
// one line and replaced by the default; nothing is clamped.
TEST(Settings, AValueThatCannotBeUsedIsReportedAndGivesTheDefault) {
  // One variable is set per case, and the other fields hold what the unset variables must give.
  // share defaults to true, so only the STILLCAM_SHARE cases need to state it. The cases pin the
  // number rule: "0100" is taken as 100, while " 7", "5x", "-3", 101 and a value too large for any
  // integer type are each rejected with one warning line.
  struct Case {
    const char* name;
    const char* value;
    std::optional<int> skip_frames;
    bool verbose;
    const char* warning;  // nullptr: none
    bool share = true;
  } cases[] = {
      {"STILLCAM_SKIP_FRAMES", "0", 0, false, nullptr},
      {"STILLCAM_SKIP_FRAMES", "100", 100, false, nullptr},
      {"STILLCAM_SKIP_FRAMES", "0100", 100, false, nullptr},
      {"STILLCAM_SKIP_FRAMES", "101", std::nullopt, false,
       "STILLCAM_SKIP_FRAMES=101 ignored: not a whole number from 0 to 100; using the settled picture"},
      {"STILLCAM_SKIP_FRAMES", "1000", std::nullopt, false,
       "STILLCAM_SKIP_FRAMES=1000 ignored: not a whole number from 0 to 100; using the settled picture"},
      {"STILLCAM_SKIP_FRAMES", "99999999999999999999", std::nullopt, false,
       "STILLCAM_SKIP_FRAMES=99999999999999999999 ignored: not a whole number from 0 to 100; using the "
       "settled picture"},
      {"STILLCAM_SKIP_FRAMES", "-3", std::nullopt, false,
       "STILLCAM_SKIP_FRAMES=-3 ignored: not a whole number from 0 to 100; using the settled picture"},
      {"STILLCAM_SKIP_FRAMES", "5x", std::nullopt, false,
       "STILLCAM_SKIP_FRAMES=5x ignored: not a whole number from 0 to 100; using the settled picture"},
      {"STILLCAM_SKIP_FRAMES", " 7", std::nullopt, false,
       "STILLCAM_SKIP_FRAMES= 7 ignored: not a whole number from 0 to 100; using the settled picture"},
      {"STILLCAM_VERBOSE", "0", std::nullopt, false, nullptr},
      {"STILLCAM_VERBOSE", "yes", std::nullopt, false,
       "STILLCAM_VERBOSE=yes ignored: neither 1 nor 0; using 0"},
      {"STILLCAM_VERBOSE", "10", std::nullopt, false,
       "STILLCAM_VERBOSE=10 ignored: neither 1 nor 0; using 0"},
      {"STILLCAM_SHARE", "0", std::nullopt, false, nullptr, false},
      {"STILLCAM_SHARE", "off", std::nullopt, false, "STILLCAM_SHARE=off ignored: neither 1 nor 0; using 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "=" + c.value);
    std::vector<std::string> warnings;
    Settings settings = Read({{c.name, c.value}}, warnings);
    EXPECT_EQ(settings.skip_frames, c.skip_frames);
    EXPECT_EQ(settings.verbose, c.verbose);
    EXPECT_EQ(settings.share, c.share);
    // The whole warning list is compared, so a case expects exactly one line or none, never a
    // duplicate.
    EXPECT_EQ(warnings, c.warning ? std::vector<std::string>{c.warning} : std::vector<std::string>{});
  }
}

// Both not set and set to "" give 0 with no warning. 300 is the largest value taken, and a
// fraction or a unit suffix is rejected, not truncated.
TEST(Settings, LingerIsWholeSecondsUpToFiveMinutes) {
  const struct {
    const char* value;  // nullptr: not set
    int seconds;
    const char* warning;
  } cases[] = {
      {nullptr, 0, nullptr},
      {"", 0, nullptr},
      {"0", 0, nullptr},
      {"10", 10, nullptr},
      {"300", 300, nullptr},
      {"301", 0, "STILLCAM_LINGER=301 ignored: not a whole number of seconds from 0 to 300; using 0"},
      {"-1", 0, "STILLCAM_LINGER=-1 ignored: not a whole number of seconds from 0 to 300; using 0"},
      {"2.5", 0, "STILLCAM_LINGER=2.5 ignored: not a whole number of seconds from 0 to 300; using 0"},
      {"10s", 0, "STILLCAM_LINGER=10s ignored: not a whole number of seconds from 0 to 300; using 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(not set)");
    std::vector<std::string> warnings;
    std::map<std::string, std::string> environment;
    // A null value leaves the variable out of the environment entirely, which is different from
    // the "" case.
    if (c.value) environment["STILLCAM_LINGER"] = c.value;
    EXPECT_EQ(Read(environment, warnings).linger_seconds, c.seconds);
    EXPECT_EQ(warnings, c.warning ? std::vector<std::string>{c.warning} : std::vector<std::string>{});
  }
}

// Controls keep their order; an item that is not name=whole number is reported alone and left out, so
// that the others still reach the camera. Whether the camera has the name is the camera's to say.
TEST(Settings, CameraControlsAreReadItemByItem) {
  // The cases pin the item rule. A repeated name is kept each time it appears, in order. Spaces
  // around names and values are ignored, and empty items are skipped without a warning. The full
  // signed 64-bit range is accepted: INT64_MAX, and -9223372036854775808 as INT64_MIN. One past
  // INT64_MAX is rejected. An item with no '=' or an empty name is "not name=value". An empty
  // value is reported with nothing between the two spaces, and a bad item is left out while its
  // neighbours stay.
  struct Case {
    const char* value;
    std::vector<CameraControl> controls;
    std::vector<std::string> warnings;
  } cases[] = {
      {"contrast=20,brightness=-5,contrast=30", {{"contrast", 20}, {"brightness", -5}, {"contrast", 30}}, {}},
      {" brightness = 40 , ,gain=0,", {{"brightness", 40}, {"gain", 0}}, {}},
      {"exposure_time_absolute=9223372036854775807", {{"exposure_time_absolute", INT64_MAX}}, {}},
      {"brightness,contrast=20", {{"contrast", 20}}, {"control brightness: not name=value"}},
      {"=5,contrast=20", {{"contrast", 20}}, {"control =5: not name=value"}},
      {"brightness=bright,contrast=2x,gain=",
       {},
       {"control brightness: bright is not a whole number", "control contrast: 2x is not a whole number",
        "control gain:  is not a whole number"}},
      {"gain=9223372036854775808,gain=-9223372036854775808",
       {{"gain", INT64_MIN}},
       {"control gain: 9223372036854775808 is not a whole number"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    std::vector<std::string> warnings;
    Settings settings = Read({{"STILLCAM_CONTROLS", c.value}}, warnings);
    EXPECT_EQ(settings.camera_controls, c.controls);
    EXPECT_EQ(warnings, c.warnings);
  }
}

// A turn of the picture is one of a few words; anything else is reported and leaves it as it is.
TEST(Settings, FlipAndRotateAreOneOfTheirWordsAndAnythingElseIsReported) {
  // The words are matched exactly. Case matters ("H"), the order of letters matters ("vh"), and a
  // leading zero ("090") or 0 itself is rejected for the turn. A word that belongs to the other
  // variable ("180" for flip, "hv" for rotate) is also rejected.
  const struct {
    const char* name;
    const char* value;
    FrameFlip flip;
    FrameRotation rotation;
    const char* warning;
  } cases[] = {
      {"STILLCAM_FLIP", "h", FrameFlip::kHorizontal, FrameRotation::kNone, nullptr},
      {"STILLCAM_FLIP", "v", FrameFlip::kVertical, FrameRotation::kNone, nullptr},
      {"STILLCAM_FLIP", "hv", FrameFlip::kBoth, FrameRotation::kNone, nullptr},
      {"STILLCAM_FLIP", "H", FrameFlip::kNone, FrameRotation::kNone,
       "STILLCAM_FLIP=H ignored: not h, v or hv; using no flip"},
      {"STILLCAM_FLIP", "vh", FrameFlip::kNone, FrameRotation::kNone,
       "STILLCAM_FLIP=vh ignored: not h, v or hv; using no flip"},
      {"STILLCAM_FLIP", "180", FrameFlip::kNone, FrameRotation::kNone,
       "STILLCAM_FLIP=180 ignored: not h, v or hv; using no flip"},
      {"STILLCAM_ROTATE", "90", FrameFlip::kNone, FrameRotation::k90, nullptr},
      {"STILLCAM_ROTATE", "180", FrameFlip::kNone, FrameRotation::k180, nullptr},
      {"STILLCAM_ROTATE", "270", FrameFlip::kNone, FrameRotation::k270, nullptr},
      {"STILLCAM_ROTATE", "0", FrameFlip::kNone, FrameRotation::kNone,
       "STILLCAM_ROTATE=0 ignored: not 90, 180 or 270; using no turn"},
      {"STILLCAM_ROTATE", "-90", FrameFlip::kNone, FrameRotation::kNone,
       "STILLCAM_ROTATE=-90 ignored: not 90, 180 or 270; using no turn"},
      {"STILLCAM_ROTATE", "360", FrameFlip::kNone, FrameRotation::kNone,
       "STILLCAM_ROTATE=360 ignored: not 90, 180 or 270; using no turn"},
      {"STILLCAM_ROTATE", "090", FrameFlip::kNone, FrameRotation::kNone,
       "STILLCAM_ROTATE=090 ignored: not 90, 180 or 270; using no turn"},
      {"STILLCAM_ROTATE", "hv", FrameFlip::kNone, FrameRotation::kNone,
       "STILLCAM_ROTATE=hv ignored: not 90, 180 or 270; using no turn"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "=" + c.value);
    std::vector<std::string> warnings;
    const Settings settings = Read({{c.name, c.value}}, warnings);
    EXPECT_EQ(settings.flip, c.flip);
    EXPECT_EQ(settings.rotation, c.rotation);
    EXPECT_EQ(warnings, c.warning ? std::vector<std::string>{c.warning} : std::vector<std::string>{});
  }
}

// The warning reaches the server's error log, and the run goes on with the default.
TEST(Settings, TheProgramWarnsOnStderrAndStillAnswers) {
  // The built program is run with the test device, so a bad setting can be seen taking its path
  // all the way through to stderr.
  TempFolder tmp;
  ProcessResult result = RunStillcam(
      {"STILLCAM_DEVICE=test", "STILLCAM_SKIP_FRAMES=1000", "QUERY_STRING=", "TMPDIR=" + tmp.path()});
  EXPECT_EQ(result.exit_status, 0);
  // The warning reaches stderr as a single line, prefixed "stillcam: " and ended by a newline. It
  // is the only output there, so the capture itself produced no complaint.
  EXPECT_EQ(result.err,
            "stillcam: STILLCAM_SKIP_FRAMES=1000 ignored: not a whole number from 0 to 100; using the "
            "settled picture\n");
  // Some body followed the response, so the bad value did not stop the run.
  EXPECT_GT(result.out.size(), 25u);
}

}  // namespace
