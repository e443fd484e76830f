// The system's capture drivers on Linux: V4L2 devices, and libcamera's cameras through its plugin.
#include <string>
#include <string_view>

#include "base/platform.h"
#include "capture/libcamera/libcamera_source.h"
#include "capture/v4l2/driver_list.h"
#include "capture/v4l2/v4l2_source.h"
#include "capture/video_capture.h"

namespace {

// Connects the V4L2 source with the window's driver settings. Controls are set only once the
// device is connected and locked, and a control that fails is only reported through warn, so the
// source is still returned.
std::unique_ptr<FrameSource> ConnectV4l2(CaptureWindow& window, const std::string& path) {
  const CaptureDrivers& drivers = window.drivers;
  auto source =
      std::make_unique<V4l2Source>(*drivers.io, path, drivers.timeouts, drivers.warm_up_frames,
                                   window.failure, drivers.answered_elsewhere, drivers.keep_streaming);
  if (!source->Connect()) return nullptr;  // the source said why
  source->SetControls(drivers.camera_controls, drivers.warn);
  return source;
}

// An empty camera_id asks for libcamera's first camera, as both ConnectSystemDriver and the bare
// name "libcamera" pass it.
std::unique_ptr<FrameSource> ConnectLibcamera(CaptureWindow& window, std::string camera_id) {
  const CaptureDrivers& drivers = window.drivers;
  auto source = std::make_unique<LibcameraSource>(
      *drivers.io,
      LibcameraChoice{drivers.libcamera_plugin, std::move(camera_id), drivers.device_folder, drivers.verbose},
      drivers.timeouts, drivers.warm_up_frames, window.failure, drivers.answered_elsewhere);
  if (!source->Connect()) return nullptr;  // the source said why
  source->SetControls(drivers.camera_controls, drivers.warn);
  return source;
}

}  // namespace

WindowHandle DesktopWindow() { return kDesktopWindow; }

// number counts from 1 among the nodes that capture on their own, and the listing stops after
// number of them. With video0 a camera, video1 its metadata node and video2 a second camera,
// number 2 opens video0, skips video1 and returns video2.
std::unique_ptr<FrameSource> ConnectSystemDriver(CaptureWindow& window, int number) {
  const CaptureDrivers& drivers = window.drivers;
  auto nodes = ListVideoCaptureNodes(*drivers.io, drivers.device_folder, static_cast<size_t>(number));
  // A camera behind a media pipeline (a Raspberry Pi's) is libcamera's to drive.
  if (nodes.empty() && number == 1 && IsReadable(drivers.libcamera_plugin.c_str()))
    return ConnectLibcamera(window, "");
  // No node at all and too few nodes get different messages: "no camera" versus "only N
  // camera(s)".
  if (nodes.size() < static_cast<size_t>(number)) {
    window.failure = nodes.empty()
                         ? "no camera: no video capture device in " + drivers.device_folder
                         : "no capture driver " + std::to_string(number) + ": only " +
                               std::to_string(nodes.size()) + " camera(s) in " + drivers.device_folder;
    return nullptr;
  }
  // number is at least 1 here, since nodes holds at least number paths and a zero would have left
  // it empty.
  return ConnectV4l2(window, nodes[static_cast<size_t>(number) - 1]);
}

// The exact match is tested first, so indexing the character after the prefix always stays within
// the name. "libcamera:" with nothing after the colon passes an empty id, the first camera; any
// other name, "libcameraX" included, is opened as a device path.
std::unique_ptr<FrameSource> ConnectNamedSystemDriver(CaptureWindow& window, const std::string& name) {
  constexpr std::string_view kLibcamera = "libcamera";
  if (name == kLibcamera) return ConnectLibcamera(window, "");
  if (name.starts_with(kLibcamera) && name[kLibcamera.size()] == ':')
    return ConnectLibcamera(window, name.substr(kLibcamera.size() + 1));
  return ConnectV4l2(window, name);
}
