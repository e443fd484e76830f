#pragma once

#include <linux/videodev2.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/camera_control.h"
#include "capture/frame_source.h"
#include "capture/v4l2/v4l2_io.h"

class StreamBuffers;

// A V4L2 camera. It is held from Connect until destruction under an exclusive lock, so that
// simultaneous requests take turns on it instead of failing; the stream runs only inside Grab, unless
// it is kept streaming for a camera kept warm.
class V4l2Source final : public FrameSource {
 public:
  // warm_up_frames: thrown away after the stream starts, while the camera settles; nullopt: until its
  // picture has settled (capture/picture_settling.h).
  V4l2Source(const V4l2Io& io, std::string path, V4l2Timeouts timeouts, std::optional<int> warm_up_frames,
             std::string& failure, AnsweredElsewhere answered_elsewhere = nullptr,
             bool keep_streaming = false);
  ~V4l2Source() override;

  // Opens and locks the device and checks that it can stream video frames.
  bool Connect();
  // Sets the camera's controls once connected; those it will not take go to warn, one line each.
  void SetControls(const std::vector<CameraControl>& controls,
                   const std::function<void(const std::string&)>& warn) const;
  // Asks for the size; 16-bit 5-5-5 when the device offers it natively, otherwise 24-bit BGR that
  // libv4l2 converts to, except from Motion-JPEG, which is taken as the camera sends it and decoded
  // here. Then asks for the fastest frame rate the device offers at that format.
  void SetFormat(const BitmapInfoHeader& wanted) override;
  bool Grab() override;
  bool SaveFrame(const char* path) override;
  std::optional<FrameOrigin> origin() const override;
  bool streaming() const override { return stream_ != nullptr; }
  bool GrabNewer(int64_t after_ns, int64_t& taken_ns) override;

 private:
  // One buffer of the stream, dequeued: its bytes, how many the frame uses, and whether they make a
  // whole frame (not flagged, not short).
  struct StreamFrame {
    v4l2_buffer buffer{};
    const uint8_t* data = nullptr;
    size_t used = 0;
    bool usable = false;
  };
  enum class Dequeued { kBuffer, kNothing, kFailed };
  // Waits up to wait_ms for the stream's next buffer; kFailed once the failure is said.
  Dequeued Dequeue(const StreamBuffers& stream, int wait_ms, size_t frame_size, StreamFrame& frame);
  bool ReadFormat();
  void TakeJpegAsSent();
  bool TakeFrame(const uint8_t* data, size_t used, size_t frame_size);
  std::optional<double> Brightness(const uint8_t* data, size_t used);
  bool LockDevice();
  void AskFastestFrameRate();
  int64_t FramePeriodNs() const;
  bool OffersNatively(uint32_t pixel_format) const;
  bool FailWithErrno(const std::string& what);
  std::string Why(int error) const;
  std::string WhoMayOpen() const;

  const V4l2Io& io_;
  std::string path_;
  V4l2Timeouts timeouts_;
  std::optional<int> warm_up_frames_;
  AnsweredElsewhere answered_elsewhere_;
  bool keep_streaming_;
  int fd_ = -1;
  v4l2_format format_{};
  bool format_known_ = false;
  bool format_refused_busy_ = false;  // another program streams, outside the lock stillcam takes
  bool jpeg_ = false;                 // frames come as the camera's JPEG, decoded by TakeFrame
  unsigned jpeg_reduction_ = 1;       // at this fraction of their size
  std::string damage_;                // why the last JPEG frame was passed over
  std::vector<uint8_t> frame_;        // the last frame taken, rows top-down
  std::vector<uint8_t> sample_;       // a JPEG frame of the warm-up, decoded small to sample it
  uint32_t frame_width_ = 0;
  uint32_t frame_height_ = 0;
  uint16_t frame_bits_ = 0;  // its pixel size
  size_t frame_stride_ = 0;  // and the bytes from one of its rows to the next
  int64_t frame_taken_ns_ = 0;
  std::unique_ptr<StreamBuffers> stream_;  // the stream a grab left running, kept streaming
  size_t stream_frame_size_ = 0;
  int64_t stream_frame_period_ns_ = 0;  // 0: not known
};
