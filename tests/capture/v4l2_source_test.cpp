// The V4L2 source against a fake camera behind its seam: format negotiation, warm-up, the error
// paths, the lock, and that every handle is given back on every path.
#include "capture/v4l2/v4l2_source.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/platform.h"
#include "imaging/bmp_reader.h"
#include "tests/capture/fake_camera.h"
#include "tests/support/process_runner.h"

namespace {

constexpr V4l2Timeouts kShortWaits{200, 300};

BitmapInfoHeader Request(int32_t width, int32_t height) {
  BitmapInfoHeader header{};
  header.biSize = 40;
  header.biWidth = width;
  header.biHeight = height;
  header.biPlanes = 1;
  header.biBitCount = 16;
  return header;
}

class V4l2SourceTest : public testing::Test {
 protected:
  V4l2SourceTest() : node_(folder_.path() + "/video0"), frame_path_(folder_.path() + "/frame.bmp") {
    WriteFileBytes(node_, "");
  }

  // Connects, asks for width x height, grabs and saves; the source is gone afterwards.
  bool TakeFrame(int32_t width, int32_t height, std::optional<int> warm_up = 0,
                 V4l2Timeouts waits = kShortWaits) {
    V4l2Source source(camera_, node_, waits, warm_up, failure_);
    bool taken = source.Connect();
    if (taken) {
      source.SetFormat(Request(width, height));
      taken = source.Grab() && source.SaveFrame(frame_path_.c_str());
    }
    return taken;
  }

  // Nothing held: no descriptor, no mapping, no stream, no buffers.
  void ExpectEverythingGivenBack() {
    EXPECT_EQ(camera_.open_fds, 0);
    EXPECT_EQ(camera_.mapped, 0);
    EXPECT_FALSE(camera_.streaming);
    EXPECT_TRUE(camera_.buffers_freed);
  }

  TempFolder folder_;
  std::string node_;
  std::string frame_path_;
  FakeCamera camera_;
  std::string failure_;
};

struct NegotiationCase {
  const char* name;
  std::vector<v4l2_fmtdesc> offered;
  std::vector<std::pair<uint32_t, uint32_t>> sizes;
  uint32_t expect_asked;
  int expect_width;
  int expect_height;
  int expect_bits;
};

void PrintTo(const NegotiationCase& c, std::ostream* out) { *out << c.name; }

class Negotiation : public V4l2SourceTest, public testing::WithParamInterface<NegotiationCase> {};

TEST_P(Negotiation, TheFrameFileHoldsWhatTheDeviceDelivered) {
  const NegotiationCase& c = GetParam();
  camera_.formats = c.offered;
  camera_.sizes = c.sizes;
  camera_.script = {{FakeCamera::Step::kFrame, 0x55}};
  ASSERT_TRUE(TakeFrame(320, 240)) << failure_;
  EXPECT_EQ(camera_.asked.pixelformat, c.expect_asked);
  EXPECT_EQ(camera_.asked.width, 320u);
  EXPECT_EQ(camera_.asked.height, 240u);

  FrameBitmap frame = LoadFrameBitmap(frame_path_.c_str());
  EXPECT_EQ(frame.width(), c.expect_width);
  EXPECT_EQ(frame.height(), c.expect_height);
  EXPECT_EQ(frame.format().bits_per_pixel(), c.expect_bits);
  // The device's rows come top first; the file must keep the top at the top and red as red.
  EXPECT_EQ(frame.RgbAt(0, 0), kFakeTopColour);
  EXPECT_EQ(frame.RgbAt(frame.width() - 1, frame.height() - 1), kFakeBottomColour);
  ExpectEverythingGivenBack();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Negotiation,
    testing::Values(
        NegotiationCase{"NativeRgb555IsTaken",
                        {FakeCamera::Format(V4L2_PIX_FMT_YUYV), FakeCamera::Format(V4L2_PIX_FMT_RGB555)},
                        {},
                        V4L2_PIX_FMT_RGB555,
                        320,
                        240,
                        16},
        NegotiationCase{"OtherwiseBgr24",
                        {FakeCamera::Format(V4L2_PIX_FMT_YUYV), FakeCamera::Format(V4L2_PIX_FMT_MJPEG)},
                        {},
                        V4L2_PIX_FMT_BGR24,
                        320,
                        240,
                        24},
        NegotiationCase{"EmulatedRgb555IsNotNative",
                        {FakeCamera::Format(V4L2_PIX_FMT_YUYV),
                         FakeCamera::Format(V4L2_PIX_FMT_RGB555, V4L2_FMT_FLAG_EMULATED)},
                        {},
                        V4L2_PIX_FMT_BGR24,
                        320,
                        240,
                        24},
        NegotiationCase{"SizeAdjustedByTheDevice",
                        {FakeCamera::Format(V4L2_PIX_FMT_RGB555)},
                        {{320, 180}, {640, 480}},
                        V4L2_PIX_FMT_RGB555,
                        320,
                        180,
                        16},
        NegotiationCase{"OddWidthNeedsPadding",
                        {FakeCamera::Format(V4L2_PIX_FMT_BGR24)},
                        {{175, 143}},
                        V4L2_PIX_FMT_BGR24,
                        175,
                        143,
                        24}),
    [](const testing::TestParamInfo<NegotiationCase>& test) { return std::string(test.param.name); });

TEST_F(V4l2SourceTest, ARefusedFormatRequestLeavesTheDevicesOwnFormat) {
  camera_.s_fmt_errno = EINVAL;  // stays at 640x480 BGR24
  camera_.script = {{FakeCamera::Step::kFrame, 0}};
  ASSERT_TRUE(TakeFrame(160, 120)) << failure_;
  FrameBitmap frame = LoadFrameBitmap(frame_path_.c_str());
  EXPECT_EQ(frame.width(), 640);
  EXPECT_EQ(frame.height(), 480);
  EXPECT_EQ(frame.format().bits_per_pixel(), 24);
}

TEST_F(V4l2SourceTest, AFormatThatCannotBeStoredIsAFailedGrab) {
  camera_.accepted_formats = {V4L2_PIX_FMT_YUYV};  // as a device without libv4l2's conversion would answer
  camera_.current.pixelformat = V4L2_PIX_FMT_YUYV;
  camera_.script = {{FakeCamera::Step::kFrame, 0}};
  EXPECT_FALSE(TakeFrame(320, 240));
  EXPECT_NE(failure_.find("YUYV"), std::string::npos) << failure_;
  EXPECT_EQ(access(frame_path_.c_str(), F_OK), -1);
  ExpectEverythingGivenBack();
}

TEST_F(V4l2SourceTest, AsksForTheFastestFrameRateOffered) {
  struct {
    std::vector<v4l2_fract> discrete;
    v4l2_fract stepwise_min;
    v4l2_fract current;
    bool expect_set;
    v4l2_fract expect;
  } cases[] = {
      {{{1, 5}, {1, 30}, {1, 15}}, {}, {1, 5}, true, {1, 30}},
      {{}, {1, 60}, {1, 10}, true, {1, 60}},
      {{{1, 15}}, {}, {1, 30}, false, {1, 30}},  // never slower than it already is
      {{}, {}, {1, 2}, true, {1, 30}},           // nothing listed: 30 a second, the device adjusts
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("case " + std::to_string(&c - cases) + ": from 1/" + std::to_string(c.current.denominator));
    FakeCamera camera;
    camera.intervals = c.discrete;
    camera.stepwise_min = c.stepwise_min;
    camera.rate = c.current;
    V4l2Source source(camera, node_, kShortWaits, 0, failure_);
    ASSERT_TRUE(source.Connect()) << source.failure();
    source.SetFormat(Request(320, 240));
    EXPECT_EQ(camera.rate_set, c.expect_set);
    EXPECT_EQ(camera.rate.numerator, c.expect.numerator);
    EXPECT_EQ(camera.rate.denominator, c.expect.denominator);
  }
}

TEST_F(V4l2SourceTest, WarmUpFramesAreThrownAwayAndBadBuffersDoNotCount) {
  using Step = FakeCamera::Step;
  camera_.script = {{Step::kFrame, 1}, {Step::kFlaggedFrame, 2}, {Step::kFrame, 3}, {Step::kShortFrame, 4},
                    {Step::kFrame, 5}, {Step::kFrame, 6},        {Step::kFrame, 7}};
  ASSERT_TRUE(TakeFrame(64, 48, 3)) << failure_;
  FrameBitmap frame = LoadFrameBitmap(frame_path_.c_str());
  EXPECT_EQ(frame.Row(24)[0], 6) << "the fourth good frame, after three thrown away";
  EXPECT_EQ(camera_.dequeued, 6);
  ExpectEverythingGivenBack();
}

// Without a fixed count the picture is watched: the frame taken is the first whose brightness has
// settled, the first frame never, and after about 2 s the newest whatever it shows.
struct SettlingCase {
  const char* name;
  std::vector<int> greys;  // frame by frame, at 30 frames a second
  int first, last;         // the frame taken is one of these, by index
};

void PrintTo(const SettlingCase& c, std::ostream* out) { *out << c.name; }

// A smooth exposure ramp, `percent` a frame from `from` up to `to`, then steady.
std::vector<int> Ramp(double from, int to, double percent) {
  std::vector<int> greys;
  for (double grey = from; grey < to; grey *= 1 + percent / 100) greys.push_back(static_cast<int>(grey));
  greys.resize(greys.size() + 60, to);
  return greys;
}

// Frames going back and forth between two greys.
std::vector<int> Alternating(int a, int b) {
  std::vector<int> greys;
  for (int i = 0; i < 80; ++i) greys.push_back(i % 2 ? b : a);
  return greys;
}

struct SettlingFormat {
  const char* name;
  uint32_t pixel_format;
};

class Settling : public V4l2SourceTest,
                 public testing::WithParamInterface<std::tuple<SettlingCase, SettlingFormat>> {};

TEST_P(Settling, TakesTheFirstSettledFrame) {
  const auto& [c, format] = GetParam();
  camera_.formats = {FakeCamera::Format(format.pixel_format)};
  camera_.accepted_formats = {format.pixel_format};
  camera_.current.pixelformat = format.pixel_format;
  camera_.frame_interval_ms = 33;
  for (int grey : c.greys) camera_.script.push_back({FakeCamera::Step::kFrame, 0, grey});
  ASSERT_TRUE(TakeFrame(64, 48, std::nullopt)) << failure_;
  const int taken = camera_.dequeued - 1;
  EXPECT_GE(taken, c.first) << "grey " << c.greys[taken];
  EXPECT_LE(taken, c.last) << "grey " << c.greys[taken];
  ExpectEverythingGivenBack();
}

const std::vector<int> kRamp3 = Ramp(80, 200, 3);
const std::vector<int> kRamp2 = Ramp(100, 200, 2);
const int kRamp3Ends = static_cast<int>(kRamp3.size()) - 60;
const int kRamp2Ends = static_cast<int>(kRamp2.size()) - 60;

std::vector<int> DarkFirstFrame() {
  std::vector<int> greys(10, 120);
  greys[0] = 0;
  return greys;
}

// A camera hunting: two levels a frame, up and down, for good.
std::vector<int> Hunting() {
  std::vector<int> greys;
  for (int i = 0; i < 200; ++i) greys.push_back(40 + std::abs(i % 160 - 80) * 2);
  return greys;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Settling,
    testing::Combine(
        testing::Values(
            SettlingCase{"SettledAtOnceCostsTwoFrames", std::vector<int>(10, 128), 2, 2},
            SettlingCase{"ADarkFirstFrameIsWaitedOut", DarkFirstFrame(), 3, 3},
            // Never mid-way: at the steady level, at most two frames after the ramp.
            SettlingCase{"ARampOfThreePercentAFrameIsWaitedOut", kRamp3, kRamp3Ends, kRamp3Ends + 2},
            SettlingCase{"ARampOfTwoPercentAFrameIsWaitedOut", kRamp2, kRamp2Ends, kRamp2Ends + 2},
            // Lights on mains power: the level is steady, only the frames differ.
            SettlingCase{"FlickerAroundASteadyLevelIsSettled", Alternating(100, 106), 2, 2},
            // Frame 60 is dequeued 61 x 33 ms = 2013 ms after the stream started.
            SettlingCase{"WideFlickerIsTakenAfterTheLimit", Alternating(80, 120), 60, 60},
            SettlingCase{"ACameraThatNeverSettlesIsTakenAfterTheLimit", Hunting(), 60, 60}),
        testing::Values(SettlingFormat{"Bgr24", V4L2_PIX_FMT_BGR24},
                        SettlingFormat{"Rgb555", V4L2_PIX_FMT_RGB555},
                        SettlingFormat{"Mjpeg", V4L2_PIX_FMT_MJPEG})),
    [](const auto& test) {
      return std::string(std::get<0>(test.param).name) + "_" + std::get<1>(test.param).name;
    });

TEST_F(V4l2SourceTest, AnExplicitCountOfNoneTakesTheFirstFrameWhateverItShows) {
  camera_.script = {{FakeCamera::Step::kFrame, 0, 0}, {FakeCamera::Step::kFrame, 0, 128}};
  ASSERT_TRUE(TakeFrame(64, 48, 0)) << failure_;
  EXPECT_EQ(camera_.dequeued, 1);
}

TEST_F(V4l2SourceTest, FailuresAreQuietAndGiveEverythingBack) {
  using Step = FakeCamera::Step;
  struct Case {
    const char* name;
    void (*arrange)(FakeCamera&);
    const char* says;
  } cases[] = {
      {"buffers busy", [](FakeCamera& c) { c.reqbufs_errno = EBUSY; }, "another program is streaming"},
      {"streaming elsewhere",  // the device keeps another program's format, which needs conversion
       [](FakeCamera& c) {
         c.s_fmt_errno = EBUSY;
         c.current.pixelformat = V4L2_PIX_FMT_YUYV;
       },
       "another program is streaming"},
      {"stream refused", [](FakeCamera& c) { c.streamon_errno = EIO; }, "VIDIOC_STREAMON"},
      {"USB bus full", [](FakeCamera& c) { c.streamon_errno = ENOSPC; },
       "VIDIOC_STREAMON: not enough USB bandwidth to start the stream: another camera on the same USB bus"},
      {"unplugged before the stream", [](FakeCamera& c) { c.streamon_errno = ENXIO; },
       "VIDIOC_STREAMON: the device went away (unplugged"},
      {"silent", [](FakeCamera&) {}, "no frame within 200 ms"},
      {"only flagged buffers",
       [](FakeCamera& c) {
         c.script.assign(50, {Step::kFlaggedFrame, 0});
       },
       "no frame within"},
      {"warm-up then silence",
       [](FakeCamera& c) {
         c.script = {{Step::kFrame, 0}, {Step::kSilence, 0}};
       },
       "no frame within"},
      {"unplugged",
       [](FakeCamera& c) {
         c.script = {{Step::kFrame, 0}, {Step::kGone, 0}};
       },
       "went away"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    camera_ = FakeCamera();
    c.arrange(camera_);
    EXPECT_FALSE(TakeFrame(160, 120, 1));
    EXPECT_NE(failure_.find(c.says), std::string::npos) << failure_;
    EXPECT_EQ(access(frame_path_.c_str(), F_OK), -1);
    ExpectEverythingGivenBack();
  }
}

TEST_F(V4l2SourceTest, ConnectRefusesWhatCannotStreamVideo) {
  struct {
    uint32_t caps;
    const char* says;
  } cases[] = {
      {V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING, "cannot capture video"},
      {V4L2_CAP_VIDEO_OUTPUT | V4L2_CAP_STREAMING, "cannot capture video"},
      {V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_READWRITE, "streaming"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("capabilities " + std::to_string(c.caps));
    camera_.device_caps = c.caps;
    V4l2Source source(camera_, node_, kShortWaits, 0, failure_);
    EXPECT_FALSE(source.Connect());
    EXPECT_NE(source.failure().find(c.says), std::string::npos) << source.failure();
  }
  V4l2Source missing(camera_, folder_.path() + "/video7", kShortWaits, 0, failure_);
  EXPECT_FALSE(missing.Connect());
  EXPECT_NE(missing.failure().find("No such file"), std::string::npos) << missing.failure();
}

// A device the web server's user may not open names the group to join: the node's own.
TEST_F(V4l2SourceTest, PermissionDeniedNamesTheDevicesGroup) {
  struct stat node {};
  ASSERT_EQ(stat(node_.c_str(), &node), 0);
  const group* owner = getgrgid(node.st_gid);
  ASSERT_NE(owner, nullptr);
  const std::string name = owner->gr_name;
  for (int error : {EACCES, EPERM}) {
    camera_.open_errno = error;
    V4l2Source source(camera_, node_, kShortWaits, 0, failure_);
    EXPECT_FALSE(source.Connect());
    EXPECT_EQ(failure_, node_ + ": cannot open: permission denied: only members of its group " + name +
                            " may open it; add the web server's user to that group (usermod -aG " + name +
                            " USER) and restart the server");
  }
}

TEST_F(V4l2SourceTest, ARequestWaitsForTheOneInProgress) {
  LockHolder holder(node_);
  camera_.on_pause = [&](int pause) {
    if (pause == 3) holder.LetGo();
  };
  V4l2Source source(camera_, node_, V4l2Timeouts{}, 0, failure_);
  ASSERT_TRUE(source.Connect()) << source.failure();
  EXPECT_EQ(camera_.pauses, 3) << "connected while another process held the device, or waited on";
}

// The deployed wait, on the fake's clock: given up after 10 s, in steps of at most 20 ms.
TEST_F(V4l2SourceTest, ARequestThatWaitsTooLongIsAFailedConnection) {
  LockHolder holder(node_);
  const int64_t started = camera_.now_ms;
  V4l2Source source(camera_, node_, V4l2Timeouts{}, 0, failure_);
  EXPECT_FALSE(source.Connect());
  EXPECT_NE(source.failure().find("still in use by another request after 10000 ms"), std::string::npos)
      << source.failure();
  EXPECT_EQ(camera_.now_ms - started, 10000);
  EXPECT_GE(camera_.pauses, 10000 / 20);
  EXPECT_TRUE(holder.holding());
}

TEST_F(V4l2SourceTest, AWaitingRequestAsksWhetherToGiveWayAndStopsWaitingWhenTold) {
  LockHolder holder(node_);
  std::vector<std::string> asked;
  V4l2Source source(camera_, node_, V4l2Timeouts{200, 5000}, 0, failure_, [&](const std::string& device) {
    asked.push_back(device);
    return asked.size() == 3;
  });
  EXPECT_FALSE(source.Connect());
  EXPECT_EQ(asked, std::vector<std::string>(3, node_));
  EXPECT_EQ(source.failure(), "") << "giving way is not a failure to report";
  EXPECT_EQ(source.origin(), std::nullopt);
}

TEST_F(V4l2SourceTest, AFreeDeviceIsTakenWithoutAskingAndTheFrameSaysWhereAndWhen) {
  bool asked = false;
  camera_.script = {{FakeCamera::Step::kFrame, 1}};
  timespec before{}, after{};
  clock_gettime(CLOCK_MONOTONIC, &before);
  V4l2Source source(camera_, node_, kShortWaits, 0, failure_,
                    [&](const std::string&) { return asked = true; });
  ASSERT_TRUE(source.Connect()) << source.failure();
  EXPECT_EQ(source.origin(), std::nullopt) << "no frame yet";
  source.SetFormat(Request(160, 120));
  ASSERT_TRUE(source.Grab()) << source.failure();
  clock_gettime(CLOCK_MONOTONIC, &after);
  EXPECT_FALSE(asked);
  const std::optional<FrameOrigin> origin = source.origin();
  ASSERT_TRUE(origin.has_value());
  EXPECT_EQ(origin->device, node_);
  EXPECT_GE(origin->taken_ns, int64_t{before.tv_sec} * 1000000000 + before.tv_nsec);
  EXPECT_LE(origin->taken_ns, int64_t{after.tv_sec} * 1000000000 + after.tv_nsec);
}

TEST_F(V4l2SourceTest, AFrameIsNeverSaidToBeNewerThanItIs) {
  // The driver's own time stamp is taken where it is plausible; otherwise the stream's start, which
  // no frame of the stream precedes, stands in for it.
  const struct {
    const char* name;
    std::optional<int64_t> stamp_from_now_ns;
    bool stamp_used;
  } cases[] = {
      {"stamped as it was dequeued", 0, true},
      {"no time stamp", std::nullopt, false},
      {"stamped in the future", 1'000'000'000, false},
      {"stamped before the stream started", -10'000'000'000, false},
  };
  for (const auto& c : cases) {
    camera_.stamp_from_now_ns = c.stamp_from_now_ns;
    camera_.script = {{FakeCamera::Step::kFrame, 1}};
    V4l2Source source(camera_, node_, kShortWaits, 0, failure_);
    const int64_t before = MonotonicNanoseconds();
    ASSERT_TRUE(source.Connect()) << failure_;
    source.SetFormat(Request(160, 120));
    ASSERT_TRUE(source.Grab()) << failure_;
    const int64_t after = MonotonicNanoseconds();
    const int64_t taken = source.origin()->taken_ns;
    EXPECT_GE(taken, before) << c.name;
    EXPECT_LE(taken, after) << c.name;
    if (c.stamp_from_now_ns) {
      EXPECT_EQ(taken == camera_.last_stamp_ns, c.stamp_used) << c.name;
    }
  }
}

TEST_F(V4l2SourceTest, DisconnectLetsTheNextRequestIn) {
  {
    V4l2Source first(camera_, node_, kShortWaits, 0, failure_);
    ASSERT_TRUE(first.Connect());
    V4l2Source second(camera_, node_, V4l2Timeouts{200, 50}, 0, failure_);
    EXPECT_FALSE(second.Connect());
  }
  V4l2Source third(camera_, node_, V4l2Timeouts{200, 50}, 0, failure_);
  EXPECT_TRUE(third.Connect()) << third.failure();
}

}  // namespace

// A camera kept warm: the stream the grab started goes on, each buffer back in it, and a later grab
// takes the first frame after the moment asked for; frames that waited in the stream from before
// it go back unused. The stream ends with the source.
TEST_F(V4l2SourceTest, KeptStreamingItTakesOnlyFramesAfterTheMomentAskedFor) {
  using Step = FakeCamera::Step;
  camera_.stamp_from_now_ns = 0;
  camera_.script = {{Step::kFrame, 1}, {Step::kFrame, 2}, {Step::kFrame, 3}};
  {
    V4l2Source source(camera_, node_, kShortWaits, 0, failure_, nullptr, true);
    ASSERT_TRUE(source.Connect()) << failure_;
    source.SetFormat(Request(64, 48));
    ASSERT_TRUE(source.Grab()) << failure_;
    EXPECT_TRUE(source.streaming());
    EXPECT_TRUE(camera_.streaming);

    int64_t taken = 0;
    EXPECT_FALSE(source.GrabNewer(MonotonicNanoseconds() + 3'600'000'000'000, taken));
    EXPECT_NE(failure_.find("no new frame"), std::string::npos) << failure_;
    EXPECT_EQ(camera_.dequeued, 3) << "frames 2 and 3 were not looked at";
    EXPECT_TRUE(camera_.streaming);

    camera_.script = {{Step::kFlaggedFrame, 4}, {Step::kFrame, 5}};
    const int64_t asked = MonotonicNanoseconds();
    ASSERT_TRUE(source.GrabNewer(asked, taken)) << failure_;
    EXPECT_GT(taken, asked);
    EXPECT_EQ(source.origin()->taken_ns, taken);
    ASSERT_TRUE(source.SaveFrame(frame_path_.c_str())) << failure_;
    EXPECT_EQ(LoadFrameBitmap(frame_path_.c_str()).Row(24)[0], 5) << "not the first good frame after";
  }
  ExpectEverythingGivenBack();
}

// Without a time stamp to go by, a frame counts from when its buffer went back to the stream: the
// frames in buffers queued before the moment are passed over, whatever they show.
TEST_F(V4l2SourceTest, KeptStreamingWithoutTimeStampsAFrameCountsFromItsBuffersReturn) {
  using Step = FakeCamera::Step;
  camera_.script = {{Step::kFrame, 1}};
  V4l2Source source(camera_, node_, kShortWaits, 0, failure_, nullptr, true);
  ASSERT_TRUE(source.Connect()) << failure_;
  source.SetFormat(Request(64, 48));
  ASSERT_TRUE(source.Grab()) << failure_;
  const int64_t asked = MonotonicNanoseconds();
  camera_.script = {{Step::kFrame, 2}, {Step::kFrame, 3}, {Step::kFrame, 4},
                    {Step::kFrame, 5}, {Step::kFrame, 6}, {Step::kFrame, 7}};
  int64_t taken = 0;
  ASSERT_TRUE(source.GrabNewer(asked, taken)) << failure_;
  EXPECT_GT(taken, asked);
  ASSERT_TRUE(source.SaveFrame(frame_path_.c_str())) << failure_;
  EXPECT_EQ(LoadFrameBitmap(frame_path_.c_str()).Row(24)[0], 5)
      << "after the fake's three buffers queued before";
}

// vivid stamps the end of a frame it hands over at the frame's start: a stamp up to one frame period
// ahead is taken as that end, and the frame counts from its start, a period earlier.
TEST_F(V4l2SourceTest, KeptStreamingAStampAPeriodAheadCountsFromTheFramesStart) {
  using Step = FakeCamera::Step;
  camera_.stamp_from_now_ns = 100'000'000;
  camera_.can_set_rate = false;  // the fake's 5 frames a second stay: a period is 200 ms
  camera_.script = {{Step::kFrame, 1}, {Step::kFrame, 2}};
  V4l2Source source(camera_, node_, kShortWaits, 0, failure_, nullptr, true);
  ASSERT_TRUE(source.Connect()) << failure_;
  source.SetFormat(Request(64, 48));
  ASSERT_TRUE(source.Grab()) << failure_;
  // The frame's start must follow its buffer's return to the stream, in the Grab.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  const int64_t asked = MonotonicNanoseconds() - 120'000'000;
  int64_t taken = 0;
  ASSERT_TRUE(source.GrabNewer(asked, taken)) << failure_;
  EXPECT_EQ(taken, camera_.last_stamp_ns - 200'000'000);
  EXPECT_GT(taken, asked);
}
