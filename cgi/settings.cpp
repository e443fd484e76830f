/*
 * Builds one Settings from environment variables that the caller looks up, leaving the defaults
 * wherever a variable is unset or empty. A value that is set but unusable adds one line to
 * warnings and keeps the default. Switches and word choices go through small shared readers, and
 * STILLCAM_CONTROLS is split item by item so that one bad item does not drop the rest.
 */
#include "cgi/settings.h"

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <utility>

#include "base/decimal.h"
#include "base/platform.h"

namespace {

constexpr unsigned kMostSkipFrames = 100;  // a few seconds of frames at the most
constexpr unsigned kMostLingerSeconds = 300;

// The value of a variable that is set and not empty, or nullptr.
const char* ValueOf(const EnvironmentLookup& variable, const char* name) {
  // An empty value counts as unset, so STILLCAM_FONT= behaves exactly like leaving STILLCAM_FONT
  // out.
  const char* value = variable(name);
  return value != nullptr && value[0] != '\0' ? value : nullptr;
}

std::string Trimmed(const std::string& text) {
  // Only spaces and tabs are stripped; text made only of them trims to "".
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// name=value,name=value: each item that does not read as a name and a whole number is reported in a
// line of its own and left out, so that the others still reach the camera.
std::vector<CameraControl> ParseCameraControls(const std::string& list, std::vector<std::string>& warnings) {
  std::vector<CameraControl> controls;
  size_t start = 0;
  // The loop runs while start <= size so that the item after the last comma is read too; start
  // passes size only after that final item.
  while (start <= list.size()) {
    size_t end = list.find(',', start);
    if (end == std::string::npos) end = list.size();
    const std::string item = list.substr(start, end - start);
    start = end + 1;
    // Blank items, such as the gap in "a=1,,b=2" or after a trailing comma, are skipped without a
    // warning.
    if (Trimmed(item).empty()) continue;
    const size_t equals = item.find('=');
    CameraControl control{Trimmed(item.substr(0, equals)), 0};
    // An item with no '=' or an empty name, like "=5", is reported whole, trimmed.
    if (equals == std::string::npos || control.name.empty()) {
      warnings.push_back("control " + Trimmed(item) + ": not name=value");
    } else if (const std::optional<int64_t> value = ParseDecimal<int64_t>(Trimmed(item.substr(equals + 1)))) {
      control.value = *value;
      // Duplicate names are all kept, in list order. For example "brightness=10, contrast=x" gives
      // one control and one warning naming contrast and x.
      controls.push_back(control);
    } else {
      warnings.push_back("control " + control.name + ": " + Trimmed(item.substr(equals + 1)) +
                         " is not a whole number");
    }
  }
  return controls;
}

void Ignore(std::vector<std::string>& warnings, const char* name, const char* value, const char* rule,
            const std::string& used) {
  // Builds the one-line warning, for example "STILLCAM_VERBOSE=yes ignored: neither 1 nor 0; using
  // 0".
  warnings.push_back(std::string(name) + "=" + value + " ignored: " + rule + "; using " + used);
}

// A switch: 1 or 0; anything else is reported and leaves the default.
void ReadSwitch(const EnvironmentLookup& variable, const char* name, bool& value,
                std::vector<std::string>& warnings) {
  const char* text = ValueOf(variable, name);
  if (text == nullptr) return;
  // Only the exact texts "1" and "0" count, so "true" or " 1" are reported and the current value
  // stays.
  if (std::strcmp(text, "1") == 0 || std::strcmp(text, "0") == 0) {
    value = text[0] == '1';
  } else {
    // The warning names the value left in place, which is the default because the variable is read
    // only once.
    Ignore(warnings, name, text, "neither 1 nor 0", value ? "1" : "0");
  }
}

// One of a few words; anything else is reported and leaves the default.
template <typename Choice>
void ReadChoice(const EnvironmentLookup& variable, const char* name,
                std::initializer_list<std::pair<std::string_view, Choice>> choices, const char* rule,
                const char* unset, Choice& value, std::vector<std::string>& warnings) {
  const char* text = ValueOf(variable, name);
  if (text == nullptr) return;
  // Matching is exact and case-sensitive; "H" is not "h". The unset text is only what the warning
  // names, and value is not touched on a miss.
  for (const auto& [word, choice] : choices) {
    if (word == text) {
      value = choice;
      return;
    }
  }
  Ignore(warnings, name, text, rule, unset);
}

}  // namespace

Settings ReadSettings(const EnvironmentLookup& variable, std::vector<std::string>& warnings) {
  Settings settings;
  const char* tmpdir = ValueOf(variable, "TMPDIR");
  // TMPDIR wins when it is set and not empty; otherwise the platform's own temporary folder is
  // used.
  settings.temporary_folder = tmpdir != nullptr ? tmpdir : SystemTemporaryFolder();
  if (const char* device = ValueOf(variable, "STILLCAM_DEVICE")) settings.device = device;
  if (const char* skip = ValueOf(variable, "STILLCAM_SKIP_FRAMES")) {
    const std::optional<unsigned> frames = ParseDecimal<unsigned>(skip);
    // A value that does not parse or is above 100 leaves skip_frames empty, meaning wait until the
    // picture settles.
    if (frames && *frames <= kMostSkipFrames) {
      settings.skip_frames = static_cast<int>(*frames);
    } else {
      Ignore(warnings, "STILLCAM_SKIP_FRAMES", skip, "not a whole number from 0 to 100",
             "the settled picture");
    }
  }
  if (const char* linger = ValueOf(variable, "STILLCAM_LINGER")) {
    const std::optional<unsigned> seconds = ParseDecimal<unsigned>(linger);
    // A nonzero linger that is in range is still refused where the process cannot detach, and 0
    // stays. For example, 30 on such a system warns "using 0", while 0 itself is always accepted.
    if (seconds && *seconds > 0 && *seconds <= kMostLingerSeconds && !CanDetachProcess()) {
      Ignore(warnings, "STILLCAM_LINGER", linger, "this system cannot keep a camera warm", "0");
    } else if (seconds && *seconds <= kMostLingerSeconds) {
      settings.linger_seconds = static_cast<int>(*seconds);
    } else {
      // This covers values that do not parse or exceed 300. The warning names the current
      // linger_seconds, which is still its default 0 here.
      Ignore(warnings, "STILLCAM_LINGER", linger, "not a whole number of seconds from 0 to 300",
             std::to_string(settings.linger_seconds));
    }
  }
  ReadSwitch(variable, "STILLCAM_VERBOSE", settings.verbose, warnings);
  ReadSwitch(variable, "STILLCAM_SHARE", settings.share, warnings);
  if (const char* font = ValueOf(variable, "STILLCAM_FONT")) settings.font = font;
  if (const char* font = ValueOf(variable, "STILLCAM_BOLD_FONT")) settings.bold_font = font;
  if (const char* controls = ValueOf(variable, "STILLCAM_CONTROLS"))
    settings.camera_controls = ParseCameraControls(controls, warnings);
  ReadChoice(variable, "STILLCAM_FLIP",
             {{"h", FrameFlip::kHorizontal}, {"v", FrameFlip::kVertical}, {"hv", FrameFlip::kBoth}},
             "not h, v or hv", "no flip", settings.flip, warnings);
  ReadChoice(variable, "STILLCAM_ROTATE",
             {{"90", FrameRotation::k90}, {"180", FrameRotation::k180}, {"270", FrameRotation::k270}},
             "not 90, 180 or 270", "no turn", settings.rotation, warnings);
  // Flip and rotation stay kNone unless their variable holds one of the listed words.
  return settings;
}
