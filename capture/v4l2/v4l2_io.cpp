/*
 * Production V4l2Io: open, poll and the device's own ioctl go straight to the kernel, while
 * wrapping, conversion ioctls, mmap, munmap and close go through libv4l2, bound once at the first
 * call that needs it. Without libv4l2 those calls fail with ELIBACC, except close, which falls
 * back to the plain close. The file also gives every V4l2Io its monotonic clock, pause,
 * EINTR-repeating request, node capability lookup and the flock wait for a device another request
 * holds.
 */
#include "capture/v4l2/v4l2_io.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "capture/v4l2/libv4l2_api.h"

namespace {

// libv4l2, bound at the first call that needs it; null when it cannot be had.
const LibV4l2Api* LibV4l2Calls() {
  // A function-local static is initialised once even with several threads, and a failed bind is
  // kept, never tried again.
  static const LibV4l2Api api = BindLibV4l2();
  return api.usable() ? &api : nullptr;
}

// What a call answers without libv4l2.
int Unavailable() {
  // ELIBACC reads as "cannot access a needed shared library", so the reported reason names the
  // missing libv4l2.
  errno = ELIBACC;
  return -1;
}

class LibV4l2 final : public V4l2Io {
 public:
  int Open(const char* path, int flags) const override { return open(path, flags); }
  int Wrap(int fd) const override {
    const LibV4l2Api* api = LibV4l2Calls();
    if (api == nullptr) return Unavailable();
    // libv4l2 prints its own errors on stderr. A failed capture is quiet, and when the administrator
    // asks why, stillcam says it in one line of its own: libv4l2's lines go nowhere.
    if (*api->log_file == nullptr) *api->log_file = std::fopen("/dev/null", "we");
    return api->fd_open(fd, V4L2_ENABLE_ENUM_FMT_EMULATION);
  }
  int Close(int fd) const override {
    const LibV4l2Api* api = LibV4l2Calls();
    // The plain close keeps a device opened by Open from leaking when libv4l2 cannot be bound.
    return api != nullptr ? api->close(fd) : ::close(fd);
  }
  int Ioctl(int fd, unsigned long request, void* arg) const override {
    const LibV4l2Api* api = LibV4l2Calls();
    return api != nullptr ? api->ioctl(fd, request, arg) : Unavailable();
  }
  int DeviceIoctl(int fd, unsigned long request, void* arg) const override { return ioctl(fd, request, arg); }
  void* Mmap(size_t length, int fd, off_t offset) const override {
    const LibV4l2Api* api = LibV4l2Calls();
    if (api == nullptr) {
      Unavailable();
      return MAP_FAILED;
    }
    return api->mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, offset);
  }
  int Munmap(void* start, size_t length) const override {
    const LibV4l2Api* api = LibV4l2Calls();
    return api != nullptr ? api->munmap(start, length) : Unavailable();
  }
  int Poll(pollfd* fds, nfds_t count, int timeout_ms) const override { return poll(fds, count, timeout_ms); }
};

}  // namespace

int64_t V4l2Io::NowMs() const {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // tv_sec 5 and tv_nsec 250000000 give 5250 ms; the sub-millisecond rest is dropped.
  return int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}

void V4l2Io::Pause(int ms) const {
  // 1500 ms becomes 1 s and 500000000 ns.
  timespec pause{ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&pause, nullptr);  // a signal cuts it short, and the caller's loop looks at the clock again
}

bool V4l2Io::Request(int fd, unsigned long request, void* arg) const {
  int result;
  do result = Ioctl(fd, request, arg);
  while (result != 0 && errno == EINTR);
  return result == 0;
}

const V4l2Io& LibV4l2Io() {
  static const LibV4l2 io;
  return io;
}

std::optional<uint32_t> V4l2Io::NodeCapabilities(int fd) const {
  v4l2_capability capability{};
  if (!Request(fd, VIDIOC_QUERYCAP, &capability)) return std::nullopt;
  // With V4L2_CAP_DEVICE_CAPS set, device_caps describes this node alone, while capabilities
  // covers every node of the device.
  return capability.capabilities & V4L2_CAP_DEVICE_CAPS ? capability.device_caps : capability.capabilities;
}

LockOutcome LockTakingTurns(const V4l2Io& io, int fd, const std::string& device, int lock_ms,
                            const AnsweredElsewhere& answered_elsewhere, std::string& why) {
  constexpr int kRetryMs = 20;
  const int64_t deadline = io.NowMs() + lock_ms;
  for (;;) {
    // LOCK_NB makes a held lock answer EWOULDBLOCK at once, so the wait runs on io's clock instead
    // of blocking in the kernel.
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return LockOutcome::kLocked;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) {
      why = device + ": cannot lock: " + std::strerror(errno);
      return LockOutcome::kFailed;
    }
    // Asked only while the lock is busy, so a request answered elsewhere ends the wait early.
    if (answered_elsewhere && answered_elsewhere(device)) return LockOutcome::kAnsweredElsewhere;
    // With 15 ms left the pause is 15 ms, with 500 ms left it is 20 ms; at 0 the wait gives up.
    const int64_t left = std::max<int64_t>(deadline - io.NowMs(), 0);
    if (left == 0) {
      why = device + ": still in use by another request after " + std::to_string(lock_ms) + " ms";
      return LockOutcome::kFailed;
    }
    io.Pause(static_cast<int>(std::min<int64_t>(left, kRetryMs)));
  }
}
