#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A camera control the administrator sets before each capture, by the name v4l2-ctl --list-ctrls
// prints for it (brightness, white_balance_automatic, ...); a menu control takes its item's number.
struct CameraControl {
  std::string name;
  int64_t value = 0;

  bool operator==(const CameraControl&) const = default;
};

// The controls as STILLCAM_CONTROLS names them, "name=value,...", in order: one text for a set.
inline std::string ControlsText(const std::vector<CameraControl>& controls) {
  std::string text;
  for (const CameraControl& control : controls)
    text += (text.empty() ? "" : ",") + control.name + "=" + std::to_string(control.value);
  return text;
}
