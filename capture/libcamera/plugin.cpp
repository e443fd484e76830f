// stillcam's libcamera plugin: one camera of libcamera's, one frame at a time, behind the C table of
// plugin_api.h. It is built against the libcamera of the system it runs on (the library's soname
// changes with each release); the same source builds against 0.0.3 and 0.5.
#include <libcamera/libcamera.h>
#include <libcamera/logging.h>
#include <sys/mman.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "capture/libcamera/plugin_api.h"

#if __has_include(<libcamera/orientation.h>)
#include <libcamera/orientation.h>
#endif

using namespace libcamera;

namespace {

// libcamera's log, one line at a time: warnings and errors go to stderr as one line of stillcam's
// each, the rest nowhere.
class ProblemLines final : public std::streambuf {
 protected:
  int overflow(int c) override {
    if (c == traits_type::eof()) return traits_type::not_eof(c);
    std::lock_guard<std::mutex> hold(mutex_);
    Take(static_cast<char>(c));
    return c;
  }
  std::streamsize xsputn(const char* text, std::streamsize count) override {
    std::lock_guard<std::mutex> hold(mutex_);
    for (std::streamsize i = 0; i < count; ++i) Take(text[i]);
    return count;
  }

 private:
  void Take(char c) {
    if (c != '\n') {
      line_ += c;
      return;
    }
    // "[0:00:01.234] [567]  WARN Category file.cpp:89 what": the time and the process go.
    size_t start = 0;
    for (int bracket = 0; bracket < 2 && line_.compare(start, 1, "[") == 0; ++bracket) {
      const size_t end = line_.find("] ", start);
      if (end == std::string::npos) break;
      start = line_.find_first_not_of(' ', end + 2);
      if (start == std::string::npos) start = line_.size();
    }
    const std::string_view rest = std::string_view(line_).substr(start);
    if (rest.starts_with("WARN") || rest.starts_with("ERROR") || rest.starts_with("FATAL"))
      std::fprintf(stderr, "stillcam: libcamera: %.*s\n", static_cast<int>(rest.size()), rest.data());
    line_.clear();
  }

  std::mutex mutex_;
  std::string line_;
};

void Say(char* why, size_t why_size, const std::string& what) {
  if (why_size == 0) return;
  const size_t length = std::min(what.size(), why_size - 1);
  std::memcpy(why, what.data(), length);
  why[length] = '\0';
}

int Fail(char* why, size_t why_size, const std::string& what) {
  Say(why, why_size, what);
  return 0;
}

std::string Reason(int error) { return std::strerror(error < 0 ? -error : error); }

// The formats a frame can be kept in, the preferred first.
struct StoredFormat {
  PixelFormat format;
  uint32_t pixels;
  uint32_t bytes_per_pixel;
};
const StoredFormat* Stored(const PixelFormat& format) {
  static const StoredFormat kStored[] = {{formats::RGB888, STILLCAM_LIBCAMERA_BGR, 3},
                                         {formats::BGR888, STILLCAM_LIBCAMERA_RGB, 3},
                                         {formats::XRGB8888, STILLCAM_LIBCAMERA_BGRX, 4}};
  for (const StoredFormat& stored : kStored)
    if (stored.format == format) return &stored;
  return nullptr;
}

// The picture upright as the camera is mounted; stillcam's own flips come after. libcamera 0.2 turned
// the configuration's transform into an orientation (Raspberry Pi's builds earlier).
#if __has_include(<libcamera/orientation.h>)
void AskUpright(CameraConfiguration& config, const Camera&) { config.orientation = Orientation::Rotate0; }
#else
void AskUpright(CameraConfiguration& config, const Camera& camera) {
  bool known = false;
  const Transform mounting =
      transformFromRotation(camera.properties().get(properties::Rotation).value_or(0), &known);
  config.transform = known ? mounting : Transform::Identity;
}
#endif

// Requests libcamera has completed, handed from its thread to the one that waits for them.
class CompletedRequests {
 public:
  void Add(Request* request) {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      completed_.push_back(request);
    }
    ready_.notify_one();
  }
  // The next completed request, or null when none completes before deadline.
  Request* Next(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> hold(mutex_);
    if (!ready_.wait_until(hold, deadline, [this] { return !completed_.empty(); })) return nullptr;
    Request* request = completed_.front();
    completed_.pop_front();
    return request;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Request*> completed_;
};

// A buffer's bytes, mapped for reading from its first plane's dmabuf for as long as it lives.
class MappedBuffer {
 public:
  explicit MappedBuffer(const FrameBuffer& buffer) {
    const FrameBuffer::Plane& plane = buffer.planes().front();
    length_ = size_t{plane.offset} + plane.length;
    void* base = mmap(nullptr, length_, PROT_READ, MAP_SHARED, plane.fd.get(), 0);
    if (base != MAP_FAILED) {
      base_ = base;
      data_ = static_cast<const uint8_t*>(base) + plane.offset;
      size_ = plane.length;
    }
  }
  ~MappedBuffer() {
    if (base_ != nullptr) munmap(base_, length_);
  }
  MappedBuffer(const MappedBuffer&) = delete;
  MappedBuffer& operator=(const MappedBuffer&) = delete;

  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  void* base_ = nullptr;
  size_t length_ = 0;
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace

struct stillcam_libcamera_camera {
  ProblemLines problem_lines;
  std::ostream problem_stream{&problem_lines};
  std::unique_ptr<CameraManager> manager;
  std::shared_ptr<Camera> camera;
  bool acquired = false;
  ControlList controls;

  ~stillcam_libcamera_camera() {
    if (acquired) camera->release();
    camera.reset();
    manager.reset();
    // The log no longer refers to problem_stream, which goes with this object.
    logSetTarget(LoggingTargetNone);
  }
};

namespace {

stillcam_libcamera_camera* Open(const char* id, int log_problems, char* why, size_t why_size) {
  auto opened = std::make_unique<stillcam_libcamera_camera>();
  if (log_problems)
    logSetStream(&opened->problem_stream);
  else
    logSetTarget(LoggingTargetNone);
  opened->manager = std::make_unique<CameraManager>();
  if (int error = opened->manager->start(); error < 0) {
    Fail(why, why_size, "libcamera: cannot start the camera manager: " + Reason(error));
    return nullptr;
  }
  const std::string wanted = id != nullptr ? id : "";
  if (wanted.empty()) {
    std::vector<std::shared_ptr<Camera>> cameras = opened->manager->cameras();
    if (!cameras.empty()) opened->camera = cameras.front();
  } else {
    opened->camera = opened->manager->get(wanted);
  }
  if (!opened->camera) {
    Fail(why, why_size, wanted.empty() ? "libcamera: no camera" : "libcamera: no camera '" + wanted + "'");
    return nullptr;
  }
  if (int error = opened->camera->acquire(); error < 0) {
    Fail(why, why_size, "libcamera: " + opened->camera->id() + ": cannot acquire: " + Reason(error));
    return nullptr;
  }
  opened->acquired = true;
  return opened.release();
}

// The value as the control's type holds it, when it is within the control's range.
std::optional<ControlValue> ControlValueFor(const ControlId& id, const ControlInfo& info, int64_t value) {
  if (info.min().isArray()) return std::nullopt;
  auto within = [&id, &info](auto typed) -> std::optional<ControlValue> {
    using Type = decltype(typed);
    const bool below = info.min().type() == id.type() && typed < info.min().get<Type>();
    const bool above = info.max().type() == id.type() && typed > info.max().get<Type>();
    if (below || above) return std::nullopt;
    return ControlValue(typed);
  };
  switch (id.type()) {
    case ControlTypeBool:
      if (value != 0 && value != 1) return std::nullopt;
      return ControlValue(value == 1);
    case ControlTypeInteger32:
      if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
      return within(static_cast<int32_t>(value));
    case ControlTypeInteger64:
      return within(value);
    case ControlTypeFloat:
      return within(static_cast<float>(value));
    default:
      return std::nullopt;
  }
}

int SetControl(stillcam_libcamera_camera* camera, const char* name, int64_t value, char* why,
               size_t why_size) {
  for (const auto& [id, info] : camera->camera->controls()) {
    if (id->name() != name) continue;
    std::optional<ControlValue> typed = ControlValueFor(*id, info, value);
    if (!typed)
      return Fail(why, why_size,
                  std::string(name) + "=" + std::to_string(value) + ": out of range " + info.toString());
    camera->controls.set(id->id(), *typed);
    return 1;
  }
  return Fail(why, why_size, std::string(name) + ": no such control on " + camera->camera->id());
}

int Capture(stillcam_libcamera_camera* opened, uint32_t width, uint32_t height, int frame_timeout_ms,
            stillcam_libcamera_judge judge, void* context, char* why, size_t why_size) {
  Camera& camera = *opened->camera;
  const std::string name = "libcamera: " + camera.id();
  std::unique_ptr<CameraConfiguration> config = camera.generateConfiguration({StreamRole::StillCapture});
  if (!config || config->empty()) return Fail(why, why_size, name + ": offers no still-capture stream");
  StreamConfiguration& stream_config = config->at(0);
  const StoredFormat* stored = nullptr;
  for (const PixelFormat& format : stream_config.formats().pixelformats())
    if (const StoredFormat* candidate = Stored(format); candidate && (!stored || candidate < stored))
      stored = candidate;
  if (!stored) return Fail(why, why_size, name + ": offers none of RGB888, BGR888, XRGB8888");
  stream_config.pixelFormat = stored->format;
  stream_config.size = Size(width, height);
  AskUpright(*config, camera);
  if (config->validate() == CameraConfiguration::Invalid)
    return Fail(why, why_size, name + ": refuses every configuration near " + stream_config.toString());
  stored = Stored(stream_config.pixelFormat);
  if (!stored)
    return Fail(
        why, why_size,
        name + ": delivers " + stream_config.pixelFormat.toString() + " frames, which cannot be stored");
  if (int error = camera.configure(config.get()); error < 0)
    return Fail(why, why_size,
                name + ": cannot configure " + stream_config.toString() + ": " + Reason(error));

  Stream* stream = stream_config.stream();
  FrameBufferAllocator allocator(opened->camera);
  if (int error = allocator.allocate(stream); error < 0)
    return Fail(why, why_size, name + ": cannot allocate buffers: " + Reason(error));
  // A pipeline may need every buffer queued before it streams (vimc does): one request per buffer.
  std::vector<std::unique_ptr<MappedBuffer>> mapped;
  std::vector<std::unique_ptr<Request>> requests;
  for (const std::unique_ptr<FrameBuffer>& buffer : allocator.buffers(stream)) {
    mapped.push_back(std::make_unique<MappedBuffer>(*buffer));
    if (mapped.back()->data() == nullptr)
      return Fail(why, why_size, name + ": cannot map a buffer: " + Reason(errno));
    std::unique_ptr<Request> request = camera.createRequest(mapped.size() - 1);
    if (!request || request->addBuffer(stream, buffer.get()) < 0)
      return Fail(why, why_size, name + ": cannot make a request");
    requests.push_back(std::move(request));
  }

  CompletedRequests completed;
  camera.requestCompleted.connect(&completed, &CompletedRequests::Add);
  // Stops the camera (which completes what is queued as cancelled) before the requests go.
  struct Streaming {
    Camera& camera;
    CompletedRequests& completed;
    bool started = false;
    ~Streaming() {
      if (started) camera.stop();
      camera.requestCompleted.disconnect(&completed);
    }
  } streaming{camera, completed};
  if (int error = camera.start(&opened->controls); error < 0)
    return Fail(why, why_size, name + ": cannot start: " + Reason(error));
  streaming.started = true;
  // Controls go with every request as well: some pipelines (vimc's) apply only a request's own.
  auto queue = [&](Request* request) {
    for (const auto& [id, value] : opened->controls) request->controls().set(id, value);
    return camera.queueRequest(request);
  };
  for (std::unique_ptr<Request>& request : requests)
    if (int error = queue(request.get()); error < 0)
      return Fail(why, why_size, name + ": cannot queue a request: " + Reason(error));

  const size_t frame_bytes = size_t{stream_config.stride} * (stream_config.size.height - 1) +
                             size_t{stream_config.size.width} * stored->bytes_per_pixel;
  // Frames that fail or come cut short do not count as signs of life: the wait is from the start or
  // from the last whole frame.
  const auto timeout = std::chrono::milliseconds(frame_timeout_ms);
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    Request* request = completed.Next(deadline);
    if (request == nullptr)
      return Fail(why, why_size, name + ": no frame within " + std::to_string(frame_timeout_ms) + " ms");
    if (request->status() == Request::RequestComplete) {
      FrameBuffer* buffer = request->findBuffer(stream);
      const FrameMetadata& metadata = buffer->metadata();
      const MappedBuffer& bytes = *mapped.at(request->cookie());
      const size_t used =
          metadata.planes().empty() ? 0 : std::min<size_t>(metadata.planes()[0].bytesused, bytes.size());
      // A frame the camera flagged or cut short is passed over.
      if (metadata.status == FrameMetadata::FrameSuccess && used >= frame_bytes) {
        const stillcam_libcamera_frame frame{stream_config.size.width,
                                             stream_config.size.height,
                                             stream_config.stride,
                                             stored->pixels,
                                             bytes.data(),
                                             used,
                                             static_cast<int64_t>(metadata.timestamp)};
        if (judge(context, &frame)) return 1;
        deadline = std::chrono::steady_clock::now() + timeout;
      }
    }
    request->reuse(Request::ReuseBuffers);
    if (int error = queue(request); error < 0)
      return Fail(why, why_size, name + ": cannot queue a request: " + Reason(error));
  }
}

void Close(stillcam_libcamera_camera* camera) { delete camera; }

// Each function of the table, with whatever libcamera throws (memory running out) turned into a
// failure: no exception crosses to the program, whose C++ runtime is not this one.
template <auto function, auto failed, typename... Arguments>
auto Guarded(Arguments... arguments, char* why, size_t why_size) noexcept {
  try {
    return function(arguments..., why, why_size);
  } catch (const std::exception& error) {
    Fail(why, why_size, std::string("libcamera: ") + error.what());
  } catch (...) {
    Fail(why, why_size, "libcamera: an unknown exception");
  }
  return failed;
}

stillcam_libcamera_camera* GuardedOpen(const char* id, int log_problems, char* why,
                                       size_t why_size) noexcept {
  return Guarded<Open, static_cast<stillcam_libcamera_camera*>(nullptr), const char*, int>(id, log_problems,
                                                                                           why, why_size);
}
int GuardedSetControl(stillcam_libcamera_camera* camera, const char* name, int64_t value, char* why,
                      size_t why_size) noexcept {
  return Guarded<SetControl, 0, stillcam_libcamera_camera*, const char*, int64_t>(camera, name, value, why,
                                                                                  why_size);
}
int GuardedCapture(stillcam_libcamera_camera* camera, uint32_t width, uint32_t height, int frame_timeout_ms,
                   stillcam_libcamera_judge judge, void* context, char* why, size_t why_size) noexcept {
  return Guarded<Capture, 0, stillcam_libcamera_camera*, uint32_t, uint32_t, int, stillcam_libcamera_judge,
                 void*>(camera, width, height, frame_timeout_ms, judge, context, why, why_size);
}
void GuardedClose(stillcam_libcamera_camera* camera) noexcept {
  try {
    Close(camera);
  } catch (...) {
    // Stopping libcamera failed: nothing is left to do but go on without it.
  }
}

constexpr stillcam_libcamera_api kApi{STILLCAM_LIBCAMERA_API_VERSION, GuardedOpen, GuardedSetControl,
                                      GuardedCapture, GuardedClose};

}  // namespace

extern "C" __attribute__((visibility("default"))) const stillcam_libcamera_api* stillcam_libcamera_plugin(
    uint32_t version) {
  return version == STILLCAM_LIBCAMERA_API_VERSION ? &kApi : nullptr;
}
