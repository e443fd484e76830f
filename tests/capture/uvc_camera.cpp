// A USB Video Class 1.1 webcam in user space, plugged into the kernel's USB/IP virtual host
// controller (vhci-hcd) so that uvcvideo drives it like a camera on a real bus. It offers YUYV and
// MJPEG at 640x480, 320x240 and 160x120, 30 and 15 frames a second, over isochronous alternate
// settings of growing bandwidth, and a processing unit with brightness. Its picture is the quadrant
// frame of the loopback cases with a mark in the middle: black in YUYV, white in MJPEG.
//   uvc_camera [--mjpeg-only] [--slow-start] [--exposure-ramp MS] [--cut-every N] [--error-every N]
//              [--stop-after N] [--unplug-after N] [--unplug-by detach|drop]
// It prints "attached PORT" once the host has the device, and serves it until the host lets go of
// it, it unplugs itself, or SIGTERM unplugs it. Per stream it writes one line to stderr: the
// format, the frames sent and the frame rate.
// Built statically: the test guest has no C library for it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "base/byte_order.h"
#include "base/decimal.h"
#include "tests/capture/webcam_frames.h"

namespace {

const char kVhci[] = "/sys/devices/platform/vhci_hcd.0";
constexpr int kHighSpeed = 3;       // enum usb_device_speed
constexpr int kHighSpeedPorts = 8;  // the first ports of vhci_hcd.0 are its USB 2 hub's
constexpr uint32_t kDeviceId = 1 << 16 | 2;
constexpr int kSlowStartMs = 1000;

// USB/IP, Documentation/usb/usbip_protocol.rst: every message starts with a 48-byte header.
constexpr uint32_t kCmdSubmit = 1, kCmdUnlink = 2, kRetSubmit = 3, kRetUnlink = 4;
constexpr size_t kHeaderSize = 48;
constexpr size_t kIsoDescriptorSize = 16;
constexpr int kBrokenPipe = -32, kConnectionReset = -104;  // -EPIPE: a stall; -ECONNRESET: unlinked

// UVC 1.1 requests and selectors.
constexpr uint8_t kSetCur = 0x01, kGetCur = 0x81, kGetMin = 0x82, kGetMax = 0x83, kGetRes = 0x84,
                  kGetLen = 0x85, kGetInfo = 0x86, kGetDef = 0x87;
constexpr uint8_t kProbeControl = 1, kCommitControl = 2, kBrightnessControl = 2, kRequestErrorCode = 2;
constexpr uint8_t kProcessingUnit = 2;
constexpr uint8_t kFid = 0x01, kEof = 0x02, kErr = 0x40, kEoh = 0x80;
constexpr size_t kPayloadHeader = 2;
constexpr size_t kProbeSize = 34;

struct Size {
  int width, height;
};
constexpr Size kSizes[] = {{640, 480}, {320, 240}, {160, 120}};  // frame index 1, 2, 3
constexpr uint32_t kIntervals[] = {333333, 666666};              // 100 ns units: 30 and 15 per second
// wMaxPacketSize of the alternate settings 1.., high-bandwidth ones with extra transactions in bits 11-12.
constexpr uint16_t kPacketSizes[] = {0x0100, 0x0200, 0x0400, 0x0C00, 0x1400};

enum class Format { kYuyv, kMjpeg };
constexpr int kExposureSteps = 96;  // of an exposure ramp, from dark to settled: under 1% each
constexpr int kDefaultBrightness = 128;

struct Options {
  bool mjpeg_only = false;
  bool slow_start = false;
  int ramp_ms = 0;
  int cut_every = 0;
  int error_every = 0;
  int stop_after = -1;    // frames of a stream, after which the sensor sends nothing
  int unplug_after = -1;  // frames since the plug; 0: when a stream starts
  bool unplug_by_drop = false;
};

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "uvc_camera: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(1);
}

int64_t NowMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1'000'000;
}

// Descriptors and UVC requests are little-endian; USB/IP's headers are in network order.
void Put(Bytes& out, size_t bytes, uint32_t value) {
  out.resize(out.size() + bytes);
  StoreLittleEndian(&out[out.size() - bytes], bytes, value);
}
uint32_t Network32(const uint8_t* at) {
  uint32_t value;
  std::memcpy(&value, at, 4);
  return ntohl(value);
}
void SetNetwork32(uint8_t* at, uint32_t value) {
  value = htonl(value);
  std::memcpy(at, &value, 4);
}

// Writes one of vhci_hcd.0's files in one write, as sysfs takes it; false if it refused.
bool WriteVhci(const char* name, const char* text) {
  char path[96];
  std::snprintf(path, sizeof path, "%s/%s", kVhci, name);
  const int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) Die(std::string("open ") + path);
  const bool taken = write(fd, text, std::strlen(text)) == ssize_t(std::strlen(text));
  close(fd);
  return taken;
}

// --- Descriptors ---

Bytes DeviceDescriptor() {
  Bytes d = {18, 1};
  Put(d, 2, 0x0200);
  d.insert(d.end(), {0xEF, 0x02, 0x01, 64});  // miscellaneous class with an interface association
  Put(d, 2, 0x1209);                          // pid.codes' test vendor and product
  Put(d, 2, 0x0001);
  Put(d, 2, 0x0100);
  d.insert(d.end(), {1, 2, 0, 1});
  return d;
}

void FrameDescriptor(Bytes& d, uint8_t subtype, uint8_t index, Size size) {
  const uint32_t bytes = uint32_t(size.width * size.height * 2);
  d.insert(d.end(), {34, 0x24, subtype, index, 0});
  Put(d, 2, unsigned(size.width));
  Put(d, 2, unsigned(size.height));
  Put(d, 4, bytes * 8 * 15);  // bit rates at 15 and 30 frames a second
  Put(d, 4, bytes * 8 * 30);
  Put(d, 4, bytes);
  Put(d, 4, kIntervals[0]);
  d.push_back(2);
  for (uint32_t interval : kIntervals) Put(d, 4, interval);
}

Bytes ConfigurationDescriptor(const Options& options) {
  Bytes control = {13, 0x24, 1};  // the video control interface's header
  Put(control, 2, 0x0110);
  Put(control, 2, 0);  // total length, filled in below
  Put(control, 4, 48'000'000);
  control.insert(control.end(), {1, 1});
  control.insert(control.end(), {18, 0x24, 2, 1});  // camera terminal, ID 1
  Put(control, 2, 0x0201);
  control.insert(control.end(), {0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0});
  control.insert(control.end(), {12, 0x24, 5, kProcessingUnit, 1, 0, 0, 2, 0x01, 0x00, 0, 0});  // brightness
  control.insert(control.end(), {9, 0x24, 3, 3});  // output terminal, ID 3: USB streaming
  Put(control, 2, 0x0101);
  control.insert(control.end(), {0, kProcessingUnit, 0});
  StoreLittleEndian16(&control[5], uint16_t(control.size()));

  const uint8_t formats = options.mjpeg_only ? 1 : 2;
  Bytes streaming = {uint8_t(13 + formats), 0x24, 1, formats};  // input header
  Put(streaming, 2, 0);
  streaming.insert(streaming.end(), {0x81, 0, 3, 0, 0, 0, 1});
  for (int i = 0; i < formats; ++i) streaming.push_back(0);
  streaming.insert(streaming.end(), {11, 0x24, 6, 1, 3, 1, 1, 0, 0, 0, 0});  // MJPEG, format 1
  for (uint8_t i = 0; i < 3; ++i) FrameDescriptor(streaming, 7, i + 1, kSizes[i]);
  streaming.insert(streaming.end(), {6, 0x24, 0x0D, 1, 1, 4});  // BT.709 primaries, BT.601 matrix
  if (!options.mjpeg_only) {
    const uint8_t yuy2[] = {'Y',  'U',  'Y',  '2',  0x00, 0x00, 0x10, 0x00,
                            0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    streaming.insert(streaming.end(), {27, 0x24, 4, 2, 3});  // uncompressed, format 2
    streaming.insert(streaming.end(), std::begin(yuy2), std::end(yuy2));
    streaming.insert(streaming.end(), {16, 1, 0, 0, 0, 0});
    for (uint8_t i = 0; i < 3; ++i) FrameDescriptor(streaming, 5, i + 1, kSizes[i]);
    streaming.insert(streaming.end(), {6, 0x24, 0x0D, 1, 1, 4});
  }
  StoreLittleEndian16(&streaming[4], uint16_t(streaming.size()));

  Bytes d = {9, 2, 0, 0, 2, 1, 0, 0x80, 250};
  d.insert(d.end(), {8, 0x0B, 0, 2, 0x0E, 0x03, 0, 2});  // the interface association
  d.insert(d.end(), {9, 4, 0, 0, 0, 0x0E, 1, 0, 2});     // video control, no status endpoint
  d.insert(d.end(), control.begin(), control.end());
  d.insert(d.end(), {9, 4, 1, 0, 0, 0x0E, 2, 0, 0});  // video streaming, no bandwidth
  d.insert(d.end(), streaming.begin(), streaming.end());
  for (uint8_t alt = 1; alt <= std::size(kPacketSizes); ++alt) {
    d.insert(d.end(), {9, 4, 1, alt, 1, 0x0E, 2, 0, 0});
    d.insert(d.end(), {7, 5, 0x81, 0x05});  // isochronous, asynchronous, in
    Put(d, 2, kPacketSizes[alt - 1]);
    d.push_back(1);  // every microframe
  }
  StoreLittleEndian16(&d[2], uint16_t(d.size()));
  return d;
}

Bytes StringDescriptor(uint8_t index) {
  if (index == 0) return {4, 3, 0x09, 0x04};  // US English
  const std::string text = index == 1 ? "stillcam" : "stillcam test camera";
  Bytes d = {uint8_t(2 + 2 * text.size()), 3};
  for (char c : text) Put(d, 2, uint8_t(c));
  return d;
}

int PacketBytes(uint16_t max_packet_size) {
  return (max_packet_size & 0x7FF) * (1 + (max_packet_size >> 11 & 3));
}

// --- Pictures ---

// What the sensor sees at a brightness (0..255, 128 as the quadrant colours) and an exposure (0..1).
Bytes Scene(Size size, Format format, int brightness, double exposure) {
  Bytes rgb = QuadrantRgb(size.width, size.height);
  const uint8_t mark = format == Format::kYuyv ? 0x00 : 0xFF;
  for (int y = size.height * 7 / 16; y < size.height * 9 / 16; ++y)
    for (int x = size.width * 7 / 16; x < size.width * 9 / 16; ++x)
      std::fill_n(rgb.begin() + (std::ptrdiff_t{y} * size.width + x) * 3, 3, mark);
  const double gain = brightness / double(kDefaultBrightness) * exposure;
  for (uint8_t& value : rgb) value = uint8_t(std::min(255.0, value * gain + 0.5));
  return rgb;
}

// Frames made once for each picture asked for, and kept.
class Pictures {
 public:
  const Bytes& Get(Format format, Size size, int brightness, int exposure_step, bool no_dht) {
    const auto key = std::make_tuple(format, size.width, brightness, exposure_step, no_dht);
    auto found = made_.find(key);
    if (found != made_.end()) return found->second;
    const double exposure = 0.1 + 0.9 * exposure_step / kExposureSteps;
    Bytes frame;
    if (format == Format::kYuyv && exposure_step < kExposureSteps) {
      // Scaled from the settled frame: quick enough for a ramp at the full frame rate.
      frame = Get(format, size, brightness, kExposureSteps, false);
      const int gain = int(exposure * 256);
      for (size_t i = 0; i < frame.size(); ++i) {
        const int zero = i % 2 == 0 ? 16 : 128;  // luma's black, chroma's grey
        frame[i] = uint8_t(zero + ((frame[i] - zero) * gain + 128) / 256);
      }
    } else if (format == Format::kYuyv) {
      frame = Yuyv(Scene(size, format, brightness, exposure));
    } else if (no_dht) {
      frame = WithoutHuffmanTables(Get(format, size, brightness, exposure_step, false));
    } else {
      frame = WebcamJpeg(Scene(size, format, brightness, exposure), size.width, size.height);
    }
    return made_.emplace(key, std::move(frame)).first->second;
  }

 private:
  std::map<std::tuple<Format, int, int, int, bool>, Bytes> made_;
};

// --- The device ---

struct PendingUrb {
  uint32_t seqnum;
  std::vector<int> packet_lengths;  // what the host asked for in each isochronous packet
};

class Camera {
 public:
  Camera(const Options& options, Pictures& pictures, int socket, int port)
      : options_(options), pictures_(pictures), socket_(socket), port_(port) {
    configuration_ = ConfigurationDescriptor(options);
    probe_ = DefaultProbe();
  }

  // Serves the host until it lets go or the camera unplugs itself.
  void Serve() {
    while (!unplugged_) {
      pollfd fd{socket_, POLLIN, 0};
      const int64_t due = NextFrameDue();
      int timeout = 200;  // a SIGTERM that comes just before poll() is seen within this
      if (due >= 0) timeout = int(std::clamp<int64_t>(due - NowMs(), 0, timeout));
      const int ready = poll(&fd, 1, timeout);
      if (ready < 0 && errno != EINTR) Die("poll");
      if (terminate_requested) Unplug();
      if (ready > 0 && !ReadMessage()) break;
      SendDueFrames();
    }
    EndStream();
  }

  static volatile sig_atomic_t terminate_requested;

 private:
  Format FormatOf(uint8_t index) const {
    return options_.mjpeg_only || index == 1 ? Format::kMjpeg : Format::kYuyv;
  }
  uint8_t Formats() const { return options_.mjpeg_only ? 1 : 2; }

  Bytes DefaultProbe() const {
    Bytes probe(kProbeSize, 0);
    probe[2] = options_.mjpeg_only ? 1 : 2, probe[3] = 1;
    StoreLittleEndian32(&probe[4], kIntervals[0]);
    Negotiate(probe);
    return probe;
  }

  // Fills in what the device decides for the format, size and interval the host chose.
  void Negotiate(Bytes& probe) const {
    probe[2] = uint8_t(std::clamp<int>(probe[2], 1, Formats()));
    probe[3] = uint8_t(std::clamp<int>(probe[3], 1, 3));
    const uint32_t asked = LoadLittleEndian32(&probe[4]);
    const uint32_t interval =
        asked != 0 && asked > (kIntervals[0] + kIntervals[1]) / 2 ? kIntervals[1] : kIntervals[0];
    const Size size = kSizes[probe[3] - 1];
    const uint32_t frame_bytes = uint32_t(size.width * size.height * 2);
    // What a raw frame needs per microframe at the interval; a compressed one is given the same.
    const int needed = int(uint64_t{frame_bytes} * 10'000'000 / interval / 8000) + int(kPayloadHeader);
    int payload = PacketBytes(kPacketSizes[std::size(kPacketSizes) - 1]);
    for (uint16_t packet : kPacketSizes)
      if (PacketBytes(packet) >= needed) {
        payload = PacketBytes(packet);
        break;
      }
    StoreLittleEndian32(&probe[4], interval);
    std::fill(probe.begin() + 8, probe.begin() + 18, 0);  // no key frames, quality or delay to tell
    StoreLittleEndian32(&probe[18], frame_bytes);
    StoreLittleEndian32(&probe[22], uint32_t(payload));
    StoreLittleEndian32(&probe[26], 48'000'000);
    probe[30] = 0x03;  // frame ID and end of frame in every header
  }

  bool ReadWhole(uint8_t* into, size_t size) {
    while (size > 0) {
      const ssize_t got = read(socket_, into, size);
      if (got == 0) return false;
      if (got < 0) {
        if (errno == EINTR) continue;
        if (errno == ECONNRESET) return false;
        Die("read");
      }
      into += got, size -= size_t(got);
    }
    return true;
  }

  // Gathered from where the pieces are: a frame's data is never copied on its way out.
  void WriteWhole(std::vector<iovec> pieces) {
    size_t first = 0;
    while (first < pieces.size()) {
      msghdr message{};
      message.msg_iov = &pieces[first];
      message.msg_iovlen = pieces.size() - first;
      const ssize_t wrote = sendmsg(socket_, &message, MSG_NOSIGNAL);
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote <= 0) {
        unplugged_ = true;  // the host dropped the connection: nothing more to tell it
        return;
      }
      for (size_t left = size_t(wrote); left > 0;) {
        iovec& piece = pieces[first];
        const size_t done = std::min(left, piece.iov_len);
        piece.iov_base = static_cast<uint8_t*>(piece.iov_base) + done;
        piece.iov_len -= done;
        left -= done;
        if (piece.iov_len == 0) ++first;
      }
      while (first < pieces.size() && pieces[first].iov_len == 0) ++first;
    }
  }

  // Returns false once the host has closed the connection.
  bool ReadMessage() {
    uint8_t header[kHeaderSize];
    if (!ReadWhole(header, sizeof header)) return false;
    const uint32_t command = Network32(header), seqnum = Network32(header + 4),
                   direction = Network32(header + 12);
    const uint32_t endpoint = Network32(header + 16);
    if (command == kCmdUnlink) {
      const uint32_t victim = Network32(header + 20);
      const auto found =
          std::find_if(urbs_.begin(), urbs_.end(), [&](const PendingUrb& u) { return u.seqnum == victim; });
      int status = 0;  // already answered
      if (found != urbs_.end()) {
        urbs_.erase(found);
        status = kConnectionReset;
      }
      SendMessage(kRetUnlink, seqnum, status, 0, 0);
      return true;
    }
    if (command != kCmdSubmit) {
      errno = EPROTO;
      Die("unknown USB/IP command " + std::to_string(command));
    }
    const uint32_t length = Network32(header + 24);
    const int packets = int(Network32(header + 32));
    Bytes out_data;
    if (direction == 0 && length > 0) {
      out_data.resize(length);
      if (!ReadWhole(out_data.data(), length)) return false;
    }
    std::vector<int> packet_lengths;
    if (packets > 0) {
      Bytes descriptors(size_t(packets) * kIsoDescriptorSize);
      if (!ReadWhole(descriptors.data(), descriptors.size())) return false;
      for (int i = 0; i < packets; ++i)
        packet_lengths.push_back(int(Network32(&descriptors[size_t(i) * 16 + 4])));
    }
    if (endpoint == 0) {
      Control(seqnum, header + 40, out_data);
    } else if (packets > 0) {
      urbs_.push_back({seqnum, std::move(packet_lengths)});
    } else {
      SendMessage(kRetSubmit, seqnum, kBrokenPipe, 0, 0);  // no bulk or interrupt endpoints here
    }
    return true;
  }

  void SendMessage(uint32_t command, uint32_t seqnum, int status, uint32_t actual, int packets,
                   std::vector<iovec> body = {}) {
    uint8_t message[kHeaderSize] = {};
    SetNetwork32(&message[0], command);
    SetNetwork32(&message[4], seqnum);
    SetNetwork32(&message[20], uint32_t(status));
    if (command == kRetSubmit) {
      SetNetwork32(&message[24], actual);
      SetNetwork32(&message[32], uint32_t(packets));
    }
    body.insert(body.begin(), iovec{message, sizeof message});
    WriteWhole(std::move(body));
  }

  void Answer(uint32_t seqnum, const Bytes& data, uint16_t asked) {
    const size_t size = std::min<size_t>(data.size(), asked);
    SendMessage(kRetSubmit, seqnum, 0, uint32_t(size), 0, {iovec{const_cast<uint8_t*>(data.data()), size}});
  }
  void Stall(uint32_t seqnum) {
    last_error_code_ = 0x06;  // invalid control, for the host's question why
    SendMessage(kRetSubmit, seqnum, kBrokenPipe, 0, 0);
  }

  void Control(uint32_t seqnum, const uint8_t* setup, const Bytes& data) {
    const uint8_t type = setup[0], request = setup[1];
    const uint16_t value = LoadLittleEndian16(setup + 2), index = LoadLittleEndian16(setup + 4);
    const uint16_t asked = LoadLittleEndian16(setup + 6);
    if ((type & 0x60) == 0x20) return ClassControl(seqnum, type, request, value, index, data, asked);
    switch (request) {
      case 0x06:  // GET_DESCRIPTOR
        switch (value >> 8) {
          case 1:
            return Answer(seqnum, DeviceDescriptor(), asked);
          case 2:
            return Answer(seqnum, configuration_, asked);
          case 3:
            return Answer(seqnum, StringDescriptor(uint8_t(value)), asked);
          default:
            return Stall(seqnum);
        }
      case 0x00:
        return Answer(seqnum, {0, 0}, asked);  // GET_STATUS
      case 0x08:
        return Answer(seqnum, {1}, asked);  // GET_CONFIGURATION
      case 0x0B:                            // SET_INTERFACE
        if (index == 1 && value <= std::size(kPacketSizes)) {
          SelectAlternate(value);
        }
        SendMessage(kRetSubmit, seqnum, 0, 0, 0);
        if (value != 0 && options_.unplug_after == 0) Unplug();  // the cable pulled as the stream starts
        return;
      default:  // SET_CONFIGURATION, CLEAR_FEATURE, SET_FEATURE: nothing to keep
        return SendMessage(kRetSubmit, seqnum, 0, 0, 0);
    }
  }

  void ClassControl(uint32_t seqnum, uint8_t type, uint8_t request, uint16_t value, uint16_t index,
                    const Bytes& data, uint16_t asked) {
    const uint8_t selector = uint8_t(value >> 8), entity = uint8_t(index >> 8), interface = uint8_t(index);
    const bool set = (type & 0x80) == 0;
    if (interface == 0 && entity == 0 && selector == kRequestErrorCode && request == kGetCur)
      return Answer(seqnum, {last_error_code_}, asked);
    last_error_code_ = 0;
    if (interface == 1 && (selector == kProbeControl || selector == kCommitControl)) {
      if (set) {
        if (data.size() < 26) return Stall(seqnum);
        Bytes probe = DefaultProbe();
        std::copy_n(data.begin(), std::min(data.size(), kProbeSize), probe.begin());
        Negotiate(probe);
        probe_ = probe;
        if (selector == kCommitControl) committed_ = probe;
        return SendMessage(kRetSubmit, seqnum, 0, uint32_t(data.size()), 0);
      }
      switch (request) {
        case kGetCur:
          return Answer(seqnum, selector == kCommitControl && !committed_.empty() ? committed_ : probe_,
                        asked);
        case kGetMin:
        case kGetMax:
        case kGetDef:
          return Answer(seqnum, DefaultProbe(), asked);
        case kGetLen:
          return Answer(seqnum, {kProbeSize, 0}, asked);
        case kGetInfo:
          return Answer(seqnum, {0x03}, asked);
        default:
          return Stall(seqnum);
      }
    }
    if (interface == 0 && entity == kProcessingUnit && selector == kBrightnessControl) {
      if (set) {
        if (data.size() < 2) return Stall(seqnum);
        brightness_ = std::clamp(int(int16_t(LoadLittleEndian16(data.data()))), 0, 255);
        return SendMessage(kRetSubmit, seqnum, 0, uint32_t(data.size()), 0);
      }
      const std::map<uint8_t, int> answers = {
          {kGetCur, brightness_},        {kGetMin, 0}, {kGetMax, 255}, {kGetRes, 1},
          {kGetDef, kDefaultBrightness}, {kGetLen, 2}};
      if (request == kGetInfo) return Answer(seqnum, {0x03}, asked);  // get and set
      const auto found = answers.find(request);
      if (found == answers.end()) return Stall(seqnum);
      Bytes answer(2);
      StoreLittleEndian16(answer.data(), uint16_t(found->second));
      return Answer(seqnum, answer, asked);
    }
    Stall(seqnum);
  }

  void SelectAlternate(uint16_t alternate) {
    if (alternate == 0) return EndStream();
    EndStream();
    const Bytes& settings = committed_.empty() ? probe_ : committed_;
    format_ = FormatOf(settings[2]);
    size_ = kSizes[settings[3] - 1];
    interval_ms_ = LoadLittleEndian32(&settings[4]) / 10000.0;
    payload_ = PacketBytes(kPacketSizes[alternate - 1]);
    streaming_ = true;
    stream_start_ = NowMs();
    first_frame_due_ = stream_start_ + (options_.slow_start ? kSlowStartMs : 0);
    stream_frames_ = 0;
    frame_ = nullptr;
    // Made now, not when the first frame is due: a YUYV picture at another brightness, say.
    pictures_.Get(format_, size_, brightness_, kExposureSteps, false);
  }

  void EndStream() {
    if (!streaming_) return;
    streaming_ = false;
    const int64_t last = last_frame_at_ > 0 ? last_frame_at_ : NowMs();
    const double seconds = (last - first_frame_at_) / 1000.0;
    std::fprintf(stderr, "uvc_camera: stream %s %dx%d: %d frames, %.1f frames a second\n",
                 format_ == Format::kYuyv ? "YUYV" : "MJPEG", size_.width, size_.height, stream_frames_,
                 stream_frames_ > 1 && seconds > 0 ? (stream_frames_ - 1) / seconds : 0.0);
    first_frame_at_ = last_frame_at_ = 0;
  }

  // When the next frame should begin, or -1 when none is to come.
  int64_t NextFrameDue() const {
    if (!streaming_ || urbs_.empty()) return -1;
    if (frame_ != nullptr) return NowMs();
    if (options_.stop_after >= 0 && stream_frames_ >= options_.stop_after) return -1;
    return first_frame_due_ + int64_t(stream_frames_ * interval_ms_);
  }

  void StartFrame() {
    // A sensor does not catch up on frames it had no room to send: the ones after come at the rate.
    const int64_t late = NowMs() - NextFrameDue();
    if (late > interval_ms_) first_frame_due_ += late;
    ++frames_since_plug_;
    const int number = stream_frames_ + 1;  // of this stream, from 1
    int step = kExposureSteps;
    if (options_.ramp_ms > 0) {
      const double t = std::min(1.0, double(NowMs() - stream_start_) / options_.ramp_ms);
      // Quick at first, then easing into the settled level, as auto exposure converges.
      step = int(std::lround((1 - (1 - t) * (1 - t)) * kExposureSteps));
    }
    const bool no_dht = format_ == Format::kMjpeg && number % 2 == 0;  // as many cameras send it
    const Bytes& picture = pictures_.Get(format_, size_, brightness_, step, no_dht);
    frame_ = &picture;
    frame_size_ = picture.size();
    if (options_.cut_every > 0 && (number - 1) % options_.cut_every == 0) frame_size_ /= 2;
    sent_ = 0;
    flags_ = uint8_t((fid_ ^= kFid) | kEoh);
    if (options_.error_every > 0 && (number - 1) % options_.error_every == 0) flags_ |= kErr;
    if (first_frame_at_ == 0) first_frame_at_ = NowMs();
  }

  void SendDueFrames() {
    while (streaming_ && !urbs_.empty()) {
      if (frame_ == nullptr) {
        const int64_t due = NextFrameDue();
        if (due < 0 || due > NowMs()) return;
        StartFrame();
      }
      FillUrb();
      if (frame_ == nullptr) {  // the frame is out
        ++stream_frames_;
        last_frame_at_ = NowMs();
        if (options_.unplug_after > 0 && frames_since_plug_ >= options_.unplug_after) return Unplug();
      }
    }
  }

  // Puts as much of the frame as fits into the oldest URB and gives it back.
  void FillUrb() {
    PendingUrb urb = std::move(urbs_.front());
    urbs_.pop_front();
    const size_t packets = urb.packet_lengths.size();
    std::vector<std::array<uint8_t, kPayloadHeader>> headers(packets);
    Bytes descriptors(packets * kIsoDescriptorSize, 0);
    std::vector<iovec> body;
    uint32_t total = 0, offset = 0;
    for (size_t i = 0; i < packets; ++i) {
      const int length = urb.packet_lengths[i];
      uint32_t actual = 0;
      if (frame_ != nullptr && sent_ < frame_size_) {
        const size_t room = size_t(std::min(length, payload_)) - kPayloadHeader;
        const size_t take = std::min(room, frame_size_ - sent_);
        const bool last = sent_ + take == frame_size_;
        headers[i] = {uint8_t(kPayloadHeader), uint8_t(flags_ | (last ? kEof : 0))};
        body.push_back({headers[i].data(), kPayloadHeader});
        body.push_back({const_cast<uint8_t*>(frame_->data() + sent_), take});
        sent_ += take;
        actual = uint32_t(kPayloadHeader + take);
      }
      uint8_t* descriptor = &descriptors[i * kIsoDescriptorSize];
      SetNetwork32(descriptor, offset);
      SetNetwork32(descriptor + 4, uint32_t(length));
      SetNetwork32(descriptor + 8, actual);
      offset += uint32_t(length);
      total += actual;
    }
    if (frame_ != nullptr && sent_ >= frame_size_) frame_ = nullptr;
    body.push_back({descriptors.data(), descriptors.size()});
    SendMessage(kRetSubmit, urb.seqnum, 0, total, int(packets), std::move(body));
  }

  void Unplug() {
    if (unplugged_) return;
    unplugged_ = true;
    if (options_.unplug_by_drop) {
      shutdown(socket_, SHUT_RDWR);
      return;
    }
    char port[16];
    std::snprintf(port, sizeof port, "%d", port_);
    if (!WriteVhci("detach", port)) Die("detach");
  }

  const Options options_;
  Pictures& pictures_;
  const int socket_;
  const int port_;
  Bytes configuration_;
  Bytes probe_, committed_;
  int brightness_ = kDefaultBrightness;
  uint8_t last_error_code_ = 0;
  std::deque<PendingUrb> urbs_;
  bool streaming_ = false, unplugged_ = false;
  Format format_ = Format::kYuyv;
  Size size_ = kSizes[0];
  double interval_ms_ = 33.3;
  int payload_ = 0;
  int64_t stream_start_ = 0, first_frame_due_ = 0, first_frame_at_ = 0, last_frame_at_ = 0;
  int stream_frames_ = 0, frames_since_plug_ = 0;
  const Bytes* frame_ = nullptr;  // the frame being sent, one of the pictures made
  size_t frame_size_ = 0;         // what of it is sent: less for a frame cut short
  size_t sent_ = 0;
  uint8_t fid_ = 0, flags_ = 0;
};

volatile sig_atomic_t Camera::terminate_requested = 0;

// Hands one end of a socket pair to vhci-hcd on the first free USB 2 port; returns the port.
int Attach(int host_end) {
  for (int attempt = 0; attempt < 50; ++attempt) {
    for (int port = 0; port < kHighSpeedPorts; ++port) {
      char line[64];
      std::snprintf(line, sizeof line, "%d %d %u %d", port, host_end, kDeviceId, kHighSpeed);
      if (WriteVhci("attach", line)) return port;
    }
    usleep(100'000);  // a port let go a moment ago is free once vhci-hcd has shut its connection
  }
  Die("attach: no free port");
}

int Number(const char* text) {
  const std::optional<int> value = ParseDecimal<int>(text);
  if (!value || *value < 0) {
    std::fprintf(stderr, "uvc_camera: not a number: %s\n", text);
    std::exit(2);
  }
  return *value;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    const bool has_value = i + 1 < argc;
    if (flag == "--mjpeg-only") {
      options.mjpeg_only = true;
    } else if (flag == "--slow-start") {
      options.slow_start = true;
    } else if (flag == "--exposure-ramp" && has_value) {
      options.ramp_ms = Number(argv[++i]);
    } else if (flag == "--cut-every" && has_value) {
      options.cut_every = Number(argv[++i]);
    } else if (flag == "--error-every" && has_value) {
      options.error_every = Number(argv[++i]);
    } else if (flag == "--stop-after" && has_value) {
      options.stop_after = Number(argv[++i]);
    } else if (flag == "--unplug-after" && has_value) {
      options.unplug_after = Number(argv[++i]);
    } else if (flag == "--unplug-by" && has_value &&
               (std::string(argv[i + 1]) == "detach" || std::string(argv[i + 1]) == "drop")) {
      options.unplug_by_drop = std::string(argv[++i]) == "drop";
    } else {
      std::fprintf(stderr,
                   "usage: uvc_camera [--mjpeg-only] [--slow-start] [--exposure-ramp MS] [--cut-every N] "
                   "[--error-every N] [--stop-after N] [--unplug-after N] [--unplug-by detach|drop]\n");
      return 2;
    }
  }
  struct sigaction on_terminate {};
  on_terminate.sa_handler = [](int) { Camera::terminate_requested = 1; };
  sigaction(SIGTERM, &on_terminate, nullptr);
  sigaction(SIGINT, &on_terminate, nullptr);

  // Made before the host can ask for a stream: the Motion-JPEG frames at every size, and a ramp's
  // pictures for the default format and size, so that the ramp runs at the full frame rate.
  Pictures pictures;
  for (Size size : kSizes)
    for (bool no_dht : {false, true})
      pictures.Get(Format::kMjpeg, size, kDefaultBrightness, kExposureSteps, no_dht);
  if (options.ramp_ms > 0)
    for (int step = 0; step <= kExposureSteps; ++step)
      pictures.Get(options.mjpeg_only ? Format::kMjpeg : Format::kYuyv, kSizes[0], kDefaultBrightness, step,
                   false);

  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) Die("socketpair");
  const int port = Attach(ends[1]);
  close(ends[1]);  // vhci-hcd holds its own reference
  std::printf("attached %d\n", port);
  std::fflush(stdout);
  Camera camera(options, pictures, ends[0], port);
  camera.Serve();
  return 0;
}
