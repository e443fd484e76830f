#include "capture/libcamera/libcamera_source.h"

#include <fcntl.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "capture/bmp_writer.h"
#include "capture/v4l2/driver_list.h"

namespace {

constexpr size_t kWhySize = 512;

}  // namespace

const char* InstalledLibcameraPlugin() { return STILLCAM_LIBCAMERA_PLUGIN; }

LibcameraSource::LibcameraSource(const V4l2Io& io, LibcameraChoice choice, V4l2Timeouts timeouts,
                                 std::optional<int> warm_up_frames, std::string& failure,
                                 AnsweredElsewhere answered_elsewhere)
    : FrameSource(failure),
      io_(io),
      choice_(std::move(choice)),
      device_(choice_.camera_id.empty() ? "libcamera" : "libcamera:" + choice_.camera_id),
      timeouts_(timeouts),
      warm_up_frames_(warm_up_frames),
      answered_elsewhere_(std::move(answered_elsewhere)) {}

LibcameraSource::~LibcameraSource() {
  if (camera_ != nullptr) api_->close(camera_);
  for (int fd : locked_) io_.Close(fd);  // also gives up the locks
}

bool LibcameraSource::Connect() {
  if (!IsReadable(choice_.plugin.c_str()))
    return ReportFailure("libcamera: the plugin is not installed: " + choice_.plugin);
  plugin_ = std::make_unique<SharedLibrary>(choice_.plugin.c_str());
  if (!plugin_->loaded()) return ReportFailure("libcamera: cannot load the plugin " + choice_.plugin);
  auto api = plugin_->Get<stillcam_libcamera_api_function>(STILLCAM_LIBCAMERA_API_SYMBOL);
  api_ = api != nullptr ? api(STILLCAM_LIBCAMERA_API_VERSION) : nullptr;
  if (api_ == nullptr)
    return ReportFailure("libcamera: " + choice_.plugin + " is a plugin for another stillcam");
  if (!LockMediaNodes()) return false;
  char why[kWhySize] = "";
  camera_ = api_->open(choice_.camera_id.c_str(), choice_.log_problems ? 1 : 0, why, sizeof why);
  if (camera_ == nullptr) return ReportFailure(why);
  return true;
}

bool LibcameraSource::LockMediaNodes() {
  for (const std::string& node : ListMediaNodes(choice_.device_folder)) {
    const int fd = io_.Open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;  // a node this user cannot reach is no camera of this user's either
    locked_.push_back(fd);
    std::string why;
    switch (LockTakingTurns(io_, fd, device_, timeouts_.lock_ms, answered_elsewhere_, why)) {
      case LockOutcome::kLocked:
        break;
      case LockOutcome::kAnsweredElsewhere:
        return ReportFailure("");
      case LockOutcome::kFailed:
        return ReportFailure(why);
    }
  }
  return true;
}

void LibcameraSource::SetControls(const std::vector<CameraControl>& controls,
                                  const std::function<void(const std::string&)>& warn) {
  for (const CameraControl& control : controls) {
    char why[kWhySize] = "";
    if (!api_->set_control(camera_, control.name.c_str(), control.value, why, sizeof why))
      warn(std::string("libcamera: control ") + why);
  }
}

void LibcameraSource::SetFormat(const BitmapInfoHeader& wanted) {
  wanted_width_ = static_cast<uint32_t>(std::max(wanted.biWidth, 1));
  wanted_height_ = static_cast<uint32_t>(std::max<int32_t>(std::abs(wanted.biHeight), 1));
}

bool LibcameraSource::KeepFrame(const stillcam_libcamera_frame& frame, std::vector<uint8_t>& rows) {
  const size_t bytes_per_pixel = frame.pixels == STILLCAM_LIBCAMERA_BGRX ? 4 : 3;
  const bool known = frame.pixels == STILLCAM_LIBCAMERA_BGR || frame.pixels == STILLCAM_LIBCAMERA_RGB ||
                     frame.pixels == STILLCAM_LIBCAMERA_BGRX;
  if (!known || frame.width == 0 || frame.height == 0 || frame.stride < frame.width * bytes_per_pixel ||
      frame.size < size_t{frame.stride} * (frame.height - 1) + frame.width * bytes_per_pixel)
    return false;
  const size_t row_bytes = size_t{frame.width} * 3;
  rows.resize(row_bytes * frame.height);
  for (uint32_t y = 0; y < frame.height; ++y) {
    const uint8_t* from = frame.data + size_t{frame.stride} * y;
    uint8_t* to = rows.data() + row_bytes * y;
    if (frame.pixels == STILLCAM_LIBCAMERA_BGR) {
      std::memcpy(to, from, row_bytes);
      continue;
    }
    const bool swap = frame.pixels == STILLCAM_LIBCAMERA_RGB;
    for (uint32_t x = 0; x < frame.width; ++x, from += bytes_per_pixel, to += 3) {
      to[0] = from[swap ? 2 : 0];
      to[1] = from[1];
      to[2] = from[swap ? 0 : 2];
    }
  }
  return true;
}

int LibcameraSource::Judge(void* context, const stillcam_libcamera_frame* frame) noexcept {
  auto& source = *static_cast<LibcameraSource*>(context);
  try {
    return source.Take(*frame);
  } catch (const std::bad_alloc&) {
    // Carried past the plugin, whose C++ runtime is not this one, and thrown again by Grab.
    source.out_of_memory_ = true;
    return 1;
  }
}

int LibcameraSource::Take(const stillcam_libcamera_frame& frame) {
  // A frame is kept before it is judged: the settling rule samples the kept rows, whatever layout
  // the camera delivered.
  if (!KeepFrame(frame, frame_)) return 0;
  const std::optional<double> brightness =
      settling_->watching() ? std::optional(SampledBrightness(frame_.data(), frame.width, frame.height,
                                                              size_t{frame.width} * 3, 24))
                            : std::nullopt;
  if (!settling_->Ready(brightness, io_.NowMs())) return 0;
  frame_width_ = frame.width;
  frame_height_ = frame.height;
  // The buffer's own time stamp where it is plausible, else the moment the stream started, which no
  // frame of the stream precedes.
  const int64_t now = MonotonicNanoseconds();
  frame_taken_ns_ =
      frame.taken_ns >= stream_started_ns_ && frame.taken_ns <= now ? frame.taken_ns : stream_started_ns_;
  return 1;
}

bool LibcameraSource::Grab() {
  if (camera_ == nullptr) return ReportFailure("libcamera: no camera connected");
  frame_.clear();
  settling_.emplace(warm_up_frames_, io_.NowMs());
  out_of_memory_ = false;
  stream_started_ns_ = MonotonicNanoseconds();
  char why[kWhySize] = "";
  const bool taken =
      api_->capture(camera_, wanted_width_, wanted_height_, timeouts_.frame_ms, Judge, this, why, sizeof why);
  if (out_of_memory_) throw std::bad_alloc();
  if (!taken) {
    frame_.clear();
    return ReportFailure(why);
  }
  return true;
}

bool LibcameraSource::SaveFrame(const char* path) {
  if (frame_.empty()) return ReportFailure(device_ + ": no frame taken");
  BmpPixels pixels{static_cast<int32_t>(frame_width_),
                   static_cast<int32_t>(frame_height_),
                   24,
                   frame_.data(),
                   size_t{frame_width_} * 3,
                   true};
  return WriteBmpFile(path, pixels) || ReportFrameFileFailure();
}

std::optional<FrameOrigin> LibcameraSource::origin() const {
  if (frame_.empty()) return std::nullopt;
  return FrameOrigin{device_, frame_taken_ns_};
}
