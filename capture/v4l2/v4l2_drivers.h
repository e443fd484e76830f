#pragma once

#include <string>

#include "capture/libcamera/libcamera_source.h"
#include "capture/v4l2/v4l2_io.h"

// On Linux the system's drivers are the V4L2 nodes that capture video, in /dev/videoN order, and
// where there are none, libcamera's first camera when its plugin is installed. A named driver is a
// device path, "libcamera" (libcamera's first camera) or "libcamera:ID" (the camera with that id).
struct SystemDrivers {
  const V4l2Io* io = &LibV4l2Io();
  std::string device_folder = "/dev";
  V4l2Timeouts timeouts;
  std::string libcamera_plugin = InstalledLibcameraPlugin();
};

// Linux has no desktop window; the handle only keeps the window's description complete.
inline constexpr WindowHandle kDesktopWindow = 1;
