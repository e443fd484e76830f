/*
 * Implements the V4l2Io seam as a scripted camera. Open opens real files and remembers each
 * descriptor's node name, while ioctls, memory maps and polls work on in-process state. The const
 * seam calls reach IoctlRecorded and the counters through self(). REQBUFS makes buffers, and the
 * offsets QUERYBUF hands out map back to them in Mmap. QBUF queues buffer indices, and Poll takes
 * the next script step only once a buffer is queued. DQBUF then fills the oldest queued buffer
 * with that step's frame. LockHolder holds a device lock from another process, and
 * SharedLibraryNotOurs names a library that is not the plugin.
 */
#include "tests/capture/fake_camera.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <libgen.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/platform.h"
#include "tests/capture/webcam_frames.h"

namespace {

// Sets errno and returns -1, the way a failing system call reports.
int Failure(int error) {
  errno = error;
  return -1;
}

// Bytes per pixel, used for the row stride; every format other than BGR24 counts as 2.
uint32_t BytesPerPixel(uint32_t pixel_format) {
  switch (pixel_format) {
    case V4L2_PIX_FMT_RGB555:
      return 2;
    case V4L2_PIX_FMT_BGR24:
      return 3;
    default:
      return 2;  // YUYV and friends
  }
}

void PutColour(uint8_t* at, uint32_t pixel_format, uint32_t rgb) {
  const uint32_t r = rgb >> 16 & 0xFF, g = rgb >> 8 & 0xFF, b = rgb & 0xFF;
  if (pixel_format == V4L2_PIX_FMT_BGR24) {
    at[0] = static_cast<uint8_t>(b), at[1] = static_cast<uint8_t>(g), at[2] = static_cast<uint8_t>(r);
  } else {
    uint32_t packed = 0x8000 | (r >> 3) << 10 | (g >> 3) << 5 | (b >> 3);  // top bit set: it must not matter
    // Little-endian 5-5-5: red 0xFF0000 gives 0x8000 | 31 << 10 = 0xFC00, stored as 0x00, 0xFC.
    at[0] = static_cast<uint8_t>(packed), at[1] = static_cast<uint8_t>(packed >> 8);
  }
}

}  // namespace

// Starts at 640x480 BGR24, which is 1920 bytes a row and 921600 a frame. The BGR24 listing carries
// the emulated flag.
FakeCamera::FakeCamera() {
  current.width = 640;
  current.height = 480;
  current.pixelformat = V4L2_PIX_FMT_BGR24;
  current.bytesperline = 640 * 3;
  current.sizeimage = current.bytesperline * 480;
  current.field = V4L2_FIELD_NONE;
  formats = {Format(V4L2_PIX_FMT_YUYV), Format(V4L2_PIX_FMT_BGR24, V4L2_FMT_FLAG_EMULATED)};
}

v4l2_fmtdesc FakeCamera::Format(uint32_t pixel_format, uint32_t flags) {
  v4l2_fmtdesc description{};
  description.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  description.pixelformat = pixel_format;
  description.flags = flags;
  return description;
}

int FakeCamera::Open(const char* path, int flags) const {
  if (open_errno != 0) return Failure(open_errno);
  // Only O_CLOEXEC is taken from the caller; the node is always opened read-write.
  int fd = open(path, (flags & O_CLOEXEC) | O_RDWR);
  if (fd < 0) return fd;
  std::string copy = path;
  // basename may modify its argument, hence the copy. The stored name lets VIDIOC_QUERYCAP answer
  // per node through caps_by_name.
  self().names_by_fd_[fd] = basename(copy.data());
  self().opened.push_back(path);
  ++self().open_fds;
  return fd;
}

int FakeCamera::Wrap(int fd) const {
  ++self().wrapped;
  return fd;
}

int FakeCamera::Close(int fd) const {
  self().names_by_fd_.erase(fd);
  --self().open_fds;
  return close(fd);
}

void* FakeCamera::Mmap(size_t length, int, off_t offset) const {
  // Offsets are the ones QUERYBUF hands out, index * 0x100000, so offset 0x200000 is buffer 2. The
  // caller gets that buffer's own memory.
  auto index = static_cast<size_t>(offset) / 0x100000;
  if (index >= buffers_.size() || length > buffers_[index].size()) {
    errno = EINVAL;
    return MAP_FAILED;
  }
  ++self().mapped;
  return self().buffers_[index].data();
}

int FakeCamera::Munmap(void*, size_t) const {
  --self().mapped;
  return 0;
}

void FakeCamera::Pause(int ms) const {
  FakeCamera& me = self();
  me.now_ms += ms;
  ++me.pauses;
  // on_pause sees the count after this pause, so the first call gets 1.
  if (me.on_pause) me.on_pause(me.pauses);
}

int FakeCamera::Poll(pollfd* fds, nfds_t, int timeout_ms) const {
  FakeCamera& me = self();
  if (!me.ready_) {
    // A step is taken only when one is scripted and a buffer is queued. Otherwise the whole
    // timeout passes at once on the fake clock.
    if (me.script.empty() || queued_.empty()) {
      me.now_ms += timeout_ms;
      return 0;
    }
    me.pending_ = me.script.front();
    me.script.pop_front();
    // A silence step is used up by one timed-out poll.
    if (me.pending_.kind == Step::kSilence) {
      me.now_ms += timeout_ms;
      return 0;
    }
    me.ready_ = true;
  }
  // ready_ stays set until DQBUF clears it, so any polls in between report the same step without
  // taking another.
  fds[0].revents = me.pending_.kind == Step::kGone ? POLLERR | POLLHUP : POLLIN;
  return 1;
}

int FakeCamera::Ioctl(int fd, unsigned long request, void* arg) const {
  return self().IoctlRecorded(fd, request, arg);
}

size_t FakeCamera::FillFrame(std::vector<uint8_t>& buffer) const {
  const bool jpeg = current.pixelformat == V4L2_PIX_FMT_MJPEG;
  const uint32_t format = jpeg ? V4L2_PIX_FMT_BGR24 : current.pixelformat;
  const uint32_t bytes = BytesPerPixel(format);
  // JPEG frames are drawn as packed 3-byte RGB rows in a separate buffer and encoded afterwards.
  // Other formats are drawn straight into the buffer at the current stride.
  const size_t stride = jpeg ? size_t{current.width} * 3 : current.bytesperline;
  std::vector<uint8_t> rgb;
  if (jpeg) rgb.resize(stride * current.height);
  uint8_t* pixels = jpeg ? rgb.data() : buffer.data();
  for (uint32_t y = 0; y < current.height; ++y) {
    uint8_t* row = pixels + y * stride;
    if (y == current.height / 2) {
      // The middle row, e.g. row 240 of 480, is the label byte across the whole stride.
      std::memset(row, pending_.label, stride);
      continue;
    }
    const uint32_t half_colour = y < current.height / 2 ? kFakeTopColour : kFakeBottomColour;
    // JPEG is encoded from red-green-blue rows; 24-bit frames are blue-green-red.
    for (uint32_t x = 0; x < current.width; ++x) {
      // A grey picture has texture, as a real one does, that averages out at the grey asked for
      // even after the coarse steps of 5-bit pixels.
      const int textured = std::clamp(pending_.grey + static_cast<int>((x * 7 + y * 3) % 17) - 8, 0, 255);
      // grey is -1 unless set, which gives red over blue. Texture offsets run from -8 to 8: at
      // grey 100, x = 1 and y = 0 give 7 - 8 = -1, so 99.
      const uint32_t colour = pending_.grey >= 0 ? static_cast<uint32_t>(textured) * 0x010101 : half_colour;
      if (jpeg)
        row[3 * x] = colour >> 16 & 0xFF, row[3 * x + 1] = colour >> 8 & 0xFF, row[3 * x + 2] = colour & 0xFF;
      else
        PutColour(row + x * bytes, format, colour);
    }
  }
  if (!jpeg) return current.sizeimage;
  const Bytes encoded = WebcamJpeg(rgb, static_cast<int>(current.width), static_cast<int>(current.height));
  // The encoded picture is cut to the buffer's size, which REQBUFS set from sizeimage.
  const size_t length = std::min(encoded.size(), buffer.size());
  std::memcpy(buffer.data(), encoded.data(), length);
  return length;
}

int FakeCamera::IoctlRecorded(int fd, unsigned long request, void* arg) {
  switch (request) {
    case VIDIOC_QUERYCAP: {
      auto* capability = static_cast<v4l2_capability*>(arg);
      *capability = {};
      auto named = caps_by_name.find(names_by_fd_[fd]);
      // A node not listed in caps_by_name gets device_caps.
      capability->device_caps = named != caps_by_name.end() ? named->second : device_caps;
      // V4L2_CAP_DEVICE_CAPS in capabilities tells the caller that device_caps is filled in.
      capability->capabilities = capability->device_caps | V4L2_CAP_DEVICE_CAPS;
      return 0;
    }
    case VIDIOC_ENUM_FMT: {
      auto* description = static_cast<v4l2_fmtdesc*>(arg);
      if (description->index >= formats.size()) return Failure(EINVAL);
      uint32_t index = description->index;
      *description = formats[index];
      description->index = index;
      return 0;
    }
    case VIDIOC_S_FMT: {
      auto& wanted = static_cast<v4l2_format*>(arg)->fmt.pix;
      // Recorded before any failure, so a test sees the request even when s_fmt_errno refuses it.
      asked = wanted;
      if (s_fmt_errno != 0) return Failure(s_fmt_errno);
      for (uint32_t accepted : accepted_formats)
        if (wanted.pixelformat == accepted) current.pixelformat = accepted;
      current.width = wanted.width;
      current.height = wanted.height;
      uint64_t best = UINT64_MAX;
      for (auto [w, h] : sizes) {
        // Each size scores the product of the two differences plus their sum, so an exact match in
        // one dimension ranks by the other alone. Asking for 1000x700 scores 640x480 at 360*220 +
        // 580 = 79780 and 1280x720 at 280*20 + 300 = 5900, so 1280x720 wins.
        uint64_t distance =
            uint64_t(std::abs(int64_t(w) - wanted.width)) * std::abs(int64_t(h) - wanted.height) +
            std::abs(int64_t(w) - wanted.width) + std::abs(int64_t(h) - wanted.height);
        if (distance < best) best = distance, current.width = w, current.height = h;
      }
      current.bytesperline = current.width * BytesPerPixel(current.pixelformat);
      current.sizeimage = current.bytesperline * current.height;
      // The caller's request is overwritten with what was chosen.
      wanted = current;
      return 0;
    }
    case VIDIOC_G_FMT:
      static_cast<v4l2_format*>(arg)->fmt.pix = current;
      return 0;
    case VIDIOC_G_PARM: {
      auto& capture = static_cast<v4l2_streamparm*>(arg)->parm.capture;
      capture = {};
      capture.capability = can_set_rate ? V4L2_CAP_TIMEPERFRAME : 0;
      capture.timeperframe = rate;
      return 0;
    }
    case VIDIOC_S_PARM:
      if (!can_set_rate) return Failure(EINVAL);
      rate = static_cast<v4l2_streamparm*>(arg)->parm.capture.timeperframe;
      rate_set = true;
      return 0;
    case VIDIOC_ENUM_FRAMEINTERVALS: {
      auto* interval = static_cast<v4l2_frmivalenum*>(arg);
      if (interval->pixel_format != current.pixelformat || interval->width != current.width ||
          interval->height != current.height)
        return Failure(EINVAL);
      // A set stepwise_min gives one stepwise range from stepwise_min to 1 s in 1 ms steps, at
      // index 0 only.
      if (stepwise_min.denominator != 0) {
        if (interval->index > 0) return Failure(EINVAL);
        interval->type = V4L2_FRMIVAL_TYPE_STEPWISE;
        interval->stepwise.min = stepwise_min;
        interval->stepwise.max = {1, 1};
        interval->stepwise.step = {1, 1000};
        return 0;
      }
      if (interval->index >= intervals.size()) return Failure(EINVAL);
      interval->type = V4L2_FRMIVAL_TYPE_DISCRETE;
      interval->discrete = intervals[interval->index];
      return 0;
    }
    case VIDIOC_REQBUFS: {
      auto* buffers = static_cast<v4l2_requestbuffers*>(arg);
      if (reqbufs_errno != 0) return Failure(reqbufs_errno);
      if (streaming) return Failure(EBUSY);
      if (buffers->count == 0) {
        // Freeing is refused while any buffer is mapped or while the stream runs.
        if (mapped != 0) return Failure(EBUSY);
        buffers_.clear();
        queued_.clear();
        buffers_freed = true;
        return 0;
      }
      // At most three buffers, each one frame of the current sizeimage; the granted count goes
      // back to the caller.
      buffers->count = std::min(buffers->count, 3u);
      buffers_.assign(buffers->count, std::vector<uint8_t>(current.sizeimage));
      buffers_freed = false;
      return 0;
    }
    case VIDIOC_QUERYBUF: {
      auto* buffer = static_cast<v4l2_buffer*>(arg);
      if (buffer->index >= buffers_.size()) return Failure(EINVAL);
      buffer->length = static_cast<uint32_t>(buffers_[buffer->index].size());
      buffer->m.offset = buffer->index * 0x100000;
      return 0;
    }
    case VIDIOC_QBUF: {
      auto* buffer = static_cast<v4l2_buffer*>(arg);
      if (buffer->index >= buffers_.size()) return Failure(EINVAL);
      // DQBUF hands buffers back in the order they were queued.
      queued_.push_back(buffer->index);
      return 0;
    }
    case VIDIOC_STREAMON:
      if (streamon_errno != 0) return Failure(streamon_errno);
      streaming = true;
      return 0;
    case VIDIOC_STREAMOFF:
      streaming = false;
      queued_.clear();
      // Stopping drops the queue and any step a poll made ready that no DQBUF took.
      ready_ = false;
      return 0;
    case VIDIOC_DQBUF: {
      auto* buffer = static_cast<v4l2_buffer*>(arg);
      // EAGAIN until a poll has readied a step. A gone device leaves ready_ set, so every later
      // poll and DQBUF keeps reporting it.
      if (!ready_) return Failure(EAGAIN);
      if (pending_.kind == Step::kGone) return Failure(ENODEV);
      ready_ = false;
      unsigned index = queued_.front();
      queued_.pop_front();
      const size_t length = FillFrame(buffers_[index]);
      now_ms += frame_interval_ms;
      buffer->index = index;
      buffer->flags = pending_.kind == Step::kFlaggedFrame ? V4L2_BUF_FLAG_ERROR : 0;
      if (stamp_from_now_ns) {
        last_stamp_ns = MonotonicNanoseconds() + *stamp_from_now_ns;
        buffer->flags |= V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC;
        // The stamp is split into seconds and microseconds, then last_stamp_ns is rebuilt from
        // them so it equals what was sent. For example, 1234567891 ns goes out as 1 s 234567 us
        // and is kept as 1234567000.
        buffer->timestamp.tv_sec = last_stamp_ns / 1000000000;
        buffer->timestamp.tv_usec = last_stamp_ns % 1000000000 / 1000;
        last_stamp_ns =
            int64_t{buffer->timestamp.tv_sec} * 1000000000 + int64_t{buffer->timestamp.tv_usec} * 1000;
      }
      // A short-frame step reports half the bytes written.
      buffer->bytesused = static_cast<uint32_t>(pending_.kind == Step::kShortFrame ? length / 2 : length);
      ++dequeued;
      return 0;
    }
    default:
      // Unknown requests fail with ENOTTY.
      return Failure(ENOTTY);
  }
}

LockHolder::LockHolder(const std::string& path) {
  int pipe_fds[2];
  // The pipe lets the child report when it holds the lock. The parent's read blocks until then, so
  // the constructor returns only once the lock is taken.
  EXPECT_EQ(pipe(pipe_fds), 0);
  pid_ = fork();
  if (pid_ == 0) {
    int fd = open(path.c_str(), O_RDONLY);
    flock(fd, LOCK_EX);
    const char held = 'h';
    if (write(pipe_fds[1], &held, 1) != 1) _exit(1);
    pause();  // until killed: the lock goes with the process
    _exit(0);
  }
  close(pipe_fds[1]);
  char byte = 0;
  EXPECT_EQ(read(pipe_fds[0], &byte, 1), 1);
  close(pipe_fds[0]);
}

void LockHolder::LetGo() {
  if (pid_ <= 0) return;
  // SIGKILL, then waitpid reaps the child before returning, so its lock is gone. Setting pid_ to
  // -1 makes later calls, such as the destructor's, do nothing.
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

std::string SharedLibraryNotOurs() {
  Dl_info info{};
  // dladdr on fopen's address names the shared object that holds it, the C library.
  EXPECT_NE(dladdr(reinterpret_cast<void*>(&std::fopen), &info), 0);
  return info.dli_fname;
}
