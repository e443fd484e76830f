#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/platform.h"
#include "capture/camera_control.h"
#include "capture/frame_source.h"
#include "capture/libcamera/plugin_api.h"
#include "capture/picture_settling.h"
#include "capture/v4l2/v4l2_io.h"

// Where the installed program finds its libcamera plugin (the build's libdir).
const char* InstalledLibcameraPlugin();

// What a run sets about its libcamera camera.
struct LibcameraChoice {
  std::string plugin;         // the plugin's path
  std::string camera_id;      // libcamera's id for it; empty: libcamera's first camera
  std::string device_folder;  // where the media nodes are locked
  bool log_problems = false;  // libcamera's own warnings and errors to stderr
};

// A camera of libcamera's, reached through the plugin. The plugin is loaded only here, so that a run
// that never comes here never loads libcamera. Simultaneous requests take turns: a camera manager
// started while another process streams finds no camera at all, so every media node is locked
// (flock, in numeric order) before the manager starts, and held until the source goes.
class LibcameraSource final : public FrameSource {
 public:
  LibcameraSource(const V4l2Io& io, LibcameraChoice choice, V4l2Timeouts timeouts,
                  std::optional<int> warm_up_frames, std::string& failure,
                  AnsweredElsewhere answered_elsewhere = nullptr);
  ~LibcameraSource() override;

  // The name other runs wait for this camera under: "libcamera", or "libcamera:ID".
  const std::string& device() const { return device_; }

  // Loads the plugin, locks the media nodes, starts the camera manager and acquires the camera.
  bool Connect();
  // Sets controls by libcamera's names; those the camera will not take go to warn, one line each.
  void SetControls(const std::vector<CameraControl>& controls,
                   const std::function<void(const std::string&)>& warn);
  // The size asked for; the camera delivers the nearest it can.
  void SetFormat(const BitmapInfoHeader& wanted) override;
  bool Grab() override;
  bool SaveFrame(const char* path) override;
  std::optional<FrameOrigin> origin() const override;

  // Keeps a frame as 24-bit blue-green-red rows, top-down; false for a layout it cannot be.
  static bool KeepFrame(const stillcam_libcamera_frame& frame, std::vector<uint8_t>& rows);

 private:
  // Asked by the plugin for each frame: Take's answer.
  static int Judge(void* context, const stillcam_libcamera_frame* frame) noexcept;
  // 1 when the frame is kept (the warm-up done), 0 for the next one.
  int Take(const stillcam_libcamera_frame& frame);
  bool LockMediaNodes();

  const V4l2Io& io_;
  LibcameraChoice choice_;
  std::string device_;
  V4l2Timeouts timeouts_;
  std::optional<int> warm_up_frames_;  // none: until the picture has settled
  AnsweredElsewhere answered_elsewhere_;
  std::vector<int> locked_;  // media nodes
  std::unique_ptr<SharedLibrary> plugin_;
  const stillcam_libcamera_api* api_ = nullptr;
  stillcam_libcamera_camera* camera_ = nullptr;
  uint32_t wanted_width_ = 640;
  uint32_t wanted_height_ = 480;
  std::optional<PictureSettling> settling_;  // the warm-up of the stream in progress
  bool out_of_memory_ = false;               // while the plugin streamed
  int64_t stream_started_ns_ = 0;
  std::vector<uint8_t> frame_;  // the last frame taken, 24-bit rows top-down
  uint32_t frame_width_ = 0;
  uint32_t frame_height_ = 0;
  int64_t frame_taken_ns_ = 0;
};
