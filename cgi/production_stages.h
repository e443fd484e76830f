#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/unique_fd.h"
#include "capture/video_capture.h"
#include "cgi/camera_linger.h"
#include "cgi/picture_share.h"
#include "cgi/settings.h"
#include "cgi/snapshot_run.h"
#include "imaging/font_lookup.h"
#include "imaging/frame_orientation.h"

// The stages as a deployed stillcam runs them. The capture goes through the capture window: create
// it at the requested size, connect capture driver 1, ask for the format, grab one frame and save it
// as the frame file, disconnect. Its failures are quiet, unless verbose: then each says why in one
// line on stderr. The later stages are the frame loader, the caption, the JPEG encoder and the
// response on standard output.
class ProductionStages final : public SnapshotStages {
 public:
  // started: when the request started, on the share clock (ShareClockNow). system: where the
  // system's capture drivers are found (a deployed server's unless a test says otherwise).
  ProductionStages(const Settings& settings, int64_t started, SystemDrivers system = {});
  ProductionStages(const ProductionStages&) = delete;
  ProductionStages& operator=(const ProductionStages&) = delete;

  bool OpenCapture(const SnapshotOptions& options) override;
  bool TakeFrame(const SnapshotOptions& options, const char* frame_path) override;
  void CloseCapture() noexcept override;
  OrientedFrame LoadFrame(const char* frame_path) override;
  void DrawCaption(OrientedFrame& picture, const SnapshotOptions& options) override;
  void EncodePicture(OrientedFrame&& picture, const char* picture_path) override;
  void WriteResponse(const char* picture_path) override;
  void SharePicture(const char* picture_path) override;
  bool WriteSharedResponse() override;

  // After the run (status: its exit status): with STILLCAM_LINGER, the camera that answered was handed
  // to a copy of this process as the response began (cgi/camera_linger.h); the copy keeps it warm here
  // and returns when done; the original process ends here.
  void LingerAfterTheRun(int status);

 private:
  // While waiting for a camera another run holds: true when that run's picture answers this request,
  // or a frame of a camera kept warm.
  bool FindSharedPicture(const std::string& device);
  // A frame from a camera kept warm, into lent_frame_: true when there is one.
  bool TakeWarmFrame(bool wait);
  void HandOverCamera();
  bool ReportFailureIfVerbose(bool result) const;

  PictureLook look_;
  bool verbose_;
  bool share_;
  int linger_seconds_;
  std::string temporary_folder_;
  WarmCamera warm_camera_;  // the request's camera and size, as a lingering process would serve them
  // Which process this is once the camera was handed over: the original answers, the copy lingers.
  enum class HandOver { kNone, kOriginal, kLingering } hand_over_ = HandOver::kNone;
  int64_t started_;
  PictureShare share_folder_;
  SnapshotOptions options_;  // the request's, kept for the wait
  UniqueFd shared_picture_;
  UniqueFd lent_frame_;           // from a camera kept warm
  const CaptureDrivers drivers_;  // without the wait's call back, which OpenCapture adds
  std::unique_ptr<CaptureWindow> window_;
};
