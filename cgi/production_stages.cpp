#include "cgi/production_stages.h"

#include <unistd.h>

#include <optional>

#include "base/platform.h"
#include "capture/bitmap_info_header.h"
#include "cgi/cgi_response.h"
#include "cgi/error_log.h"
#include "imaging/bmp_reader.h"
#include "imaging/jpeg_encoder.h"
#include "imaging/timestamp_caption.h"

namespace {

constexpr const char kWindowName[] = "My Own Capture Window";
constexpr int kCameraDriver = 1;

CaptureDrivers DriversFrom(const Settings& settings, SystemDrivers system) {
  CaptureDrivers drivers;
  static_cast<SystemDrivers&>(drivers) = std::move(system);
  drivers.driver_1 = settings.device;
  drivers.warm_up_frames = settings.skip_frames;
  drivers.verbose = settings.verbose;
  drivers.keep_streaming = settings.linger_seconds > 0;
  drivers.camera_controls = settings.camera_controls;
  drivers.warn = [](const std::string& line) { LogLine(line); };
  return drivers;
}

}  // namespace

ProductionStages::ProductionStages(const Settings& settings, int64_t started, SystemDrivers system)
    : look_{{settings.font, settings.bold_font}, settings.flip, settings.rotation, settings.camera_controls},
      verbose_(settings.verbose),
      share_(settings.share),
      linger_seconds_(settings.linger_seconds),
      temporary_folder_(settings.temporary_folder),
      started_(started),
      share_folder_(DefaultShareFolder(settings.temporary_folder), settings.verbose),
      drivers_(DriversFrom(settings, std::move(system))) {}

bool ProductionStages::ReportFailureIfVerbose(bool result) const {
  // A window without a failure gave way to another run's picture: nothing went wrong.
  if (!result && verbose_ && !(window_ && window_->failure.empty())) {
    const char* why = window_ ? window_->failure.c_str() : "no capture window";
    LogLine(why);
  }
  return result;
}

bool ProductionStages::OpenCapture(const SnapshotOptions& options) {
  options_ = options;
  warm_camera_ = {drivers_.driver_1.value_or(""), options.frame_width, options.frame_height,
                  ControlsText(look_.controls)};
  if (TakeWarmFrame(true)) return true;
  CaptureDrivers drivers = drivers_;
  // Made here, not in the constructor: the wait calls back into members that must all exist.
  drivers.answered_elsewhere = [this](const std::string& device) { return FindSharedPicture(device); };
  window_ = CreateCaptureWindow(kWindowName, kCaptureWindowStyle, 0, 0, options.frame_width,
                                options.frame_height, DesktopWindow(), kCaptureWindowId, std::move(drivers));
  const bool connected = window_ && CapDriverConnect(*window_, kCameraDriver);
  // The wait for the camera ended with a frame from the process that keeps it warm.
  if (!connected && lent_frame_.valid()) return true;
  return ReportFailureIfVerbose(connected);
}

bool ProductionStages::TakeWarmFrame(bool wait) {
  lent_frame_ = TakeLentFrame(share_folder_, warm_camera_, started_, wait);
  return lent_frame_.valid();
}

// A camera kept warm is asked whether pictures are shared or not.
bool ProductionStages::FindSharedPicture(const std::string& device) {
  if (share_) {
    shared_picture_ = share_folder_.Find(ShareKey(device, options_, look_), started_);
    if (shared_picture_.valid()) return true;
  }
  return TakeWarmFrame(false);
}

bool ProductionStages::TakeFrame(const SnapshotOptions& options, const char* frame_path) {
  if (lent_frame_.valid()) return ReportFailureIfVerbose(SaveLentFrame(lent_frame_.get(), frame_path));
  // Whatever the answer to the format: the frame file tells what the driver delivered.
  CapSetVideoFormat(*window_, RequestedFrameFormat(options.frame_width, options.frame_height));
  return ReportFailureIfVerbose(CapGrabFrame(*window_) && CapFileSaveDib(*window_, frame_path));
}

void ProductionStages::CloseCapture() noexcept {
  // A camera handed over streams on in the lingering process: neither process may stop it here.
  if (hand_over_ == HandOver::kNone && window_) CapDriverDisconnect(*window_);
}

// Before the response, so that the copy exists before the server hears the answer is complete: a
// server may end the request's process then (lighttpd does).
void ProductionStages::HandOverCamera() {
  switch (DetachProcess()) {
    case Detached::kOriginal:
      hand_over_ = HandOver::kOriginal;
      return;
    case Detached::kDetached:
      hand_over_ = HandOver::kLingering;
      return;
    case Detached::kUnsupported:  // the settings said so already
    case Detached::kFailed:
      if (verbose_) LogLine("cannot keep the camera warm: no process for it");
      return;
  }
}

void ProductionStages::LingerAfterTheRun(int status) {
  if (hand_over_ == HandOver::kOriginal) {
    // The stream and the device are the lingering process's: ending without a destructor leaves them
    // running.
    EndProcessNow(status);
  }
  if (hand_over_ != HandOver::kLingering) return;
  try {
    KeepCameraWarm(*window_->driver, share_folder_, warm_camera_, linger_seconds_, temporary_folder_.c_str());
  } catch (...) {
    // Nobody hears of it any more: the camera closes as it would have.
  }
}

// A camera mounted mirrored, upside down or sideways is put right here, before the caption goes on
// upright: flipped first, then turned.
OrientedFrame ProductionStages::LoadFrame(const char* frame_path) {
  return OrientedFrame(LoadFrameBitmap(frame_path), look_.flip, look_.rotation);
}

// The caption sits above the bottom edge of the picture as it was asked for, turned with it.
void ProductionStages::DrawCaption(OrientedFrame& picture, const SnapshotOptions& options) {
  const int32_t height = TurnsSideways(look_.rotation) ? options.frame_width : options.frame_height;
  DrawTimestampCaption(picture, height, options.bold, look_.fonts);
}

void ProductionStages::EncodePicture(OrientedFrame&& picture, const char* picture_path) {
  EncodeJpegFile(std::move(picture), picture_path);
}

void ProductionStages::WriteResponse(const char* picture_path) {
  if (linger_seconds_ > 0 && window_ && window_->driver && window_->driver->streaming()) HandOverCamera();
  if (hand_over_ == HandOver::kLingering) return;  // the original process answers
  WriteCgiResponse(picture_path, STDOUT_FILENO);
}

void ProductionStages::SharePicture(const char* picture_path) {
  // Only a camera is waited for, and only a connected one took the frame.
  const std::optional<FrameOrigin> origin =
      window_ && window_->driver ? window_->driver->origin() : std::nullopt;
  if (!share_ || !origin) return;
  UniqueFd picture(OpenForReading(picture_path, false));
  if (picture.valid())
    share_folder_.Publish(ShareKey(origin->device, options_, look_), origin->taken_ns, picture.get());
}

bool ProductionStages::WriteSharedResponse() {
  if (!shared_picture_.valid()) return false;
  WriteCgiResponse(shared_picture_.get(), STDOUT_FILENO);
  return true;
}
