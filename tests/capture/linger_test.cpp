// A camera kept warm (STILLCAM_LINGER) on vivid in the qemu guest: the cases of
// tests/capture/vivid/linger-cases.sh.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "tests/capture/guest_run.h"
#include "tests/support/lingering.h"

namespace {

using LingerGuest = GuestTest;

// An empty result file reads as -1. Text that is not a number makes std::stoll throw, and gtest
// reports that as a failure of the test.
int64_t Milliseconds(const std::string& text) { return text.empty() ? -1 : std::stoll(text); }

// The cold run's process must still be alive for the warm run to reach it.
TEST_F(LingerGuest, ARequestInsideTheWindowIsAnsweredByTheLingeringProcessWithAFrameNewerThanIt) {
  DecodedJpeg cold = Picture("linger_cold");
  ASSERT_TRUE(cold.ok) << cold.error;
  EXPECT_EQ(Result("linger_cold.alive"), "alive\n") << "the run left no process keeping the camera warm";

  DecodedJpeg warm = Picture("linger_warm");
  ASSERT_TRUE(warm.ok) << warm.error;
  EXPECT_EQ(warm.width, 640);
  EXPECT_EQ(warm.height, 480);
  // The same pid in both results means the process left by the cold run answered the warm request,
  // rather than a new one starting.
  EXPECT_EQ(Result("linger_warm.pid"), Result("linger_cold.pid"))
      << "the warm request was not answered by it";
  EXPECT_EQ(Result("linger_warm.alive"), "alive\n");
  // Brightness went down after the first request: an older frame would be as bright as that one.
  EXPECT_LT(WhiteBarLevel(warm) + 50, WhiteBarLevel(cold))
      << "brightness=40 gives " << WhiteBarLevel(warm) << ", the first request " << WhiteBarLevel(cold);
  // vivid stamps its frames on the monotonic clock, which the guest's uptime follows.
  const int64_t taken_ms = LentFrameTakenMs(ResultPath("linger_share"));
  // A negative time is what this test takes to mean that LentFrameTakenMs found no lent frame.
  ASSERT_GE(taken_ms, 0) << "no lent frame in the share folder";
  // Both times are guest milliseconds, so a frame taken after the warm request launched cannot be
  // one held over from before it.
  EXPECT_GT(taken_ms, Milliseconds(Result("linger_warm.launched")));

  // The five further warm requests below are only checked for decoding. Their .ms times and the
  // test source's are printed for a reader, not compared.
  const int64_t test_source = Milliseconds(Result("linger_test_source.ms"));
  std::string warm_times;
  for (int i = 1; i <= 5; ++i) {
    const std::string name = "linger_warm_" + std::to_string(i);
    DecodedJpeg again = Picture(name);
    EXPECT_TRUE(again.ok) << name << ": " << again.error;
    warm_times.append(1, ' ').append(Result(name + ".ms"));
  }
  std::printf("guest under TCG, large with caption: test source %lld ms, cold %s ms, warm%s ms\n",
              static_cast<long long>(test_source), Result("linger_cold.ms").c_str(), warm_times.c_str());
}

// A request for medium cannot be answered by the process that lingers at large.
TEST_F(LingerGuest, AnotherSizeStopsTheLingeringProcessAndIsAnsweredAtItsOwnSize) {
  DecodedJpeg medium = Picture("linger_other_size");
  ASSERT_TRUE(medium.ok) << medium.error;
  EXPECT_EQ(medium.width, 320);  // what vivid delivers for medium
  EXPECT_EQ(medium.height, 180);
  // "gone" for the earlier process together with a different pid shows the camera was reopened at
  // the new size, not reused.
  EXPECT_EQ(Result("linger_other_size.before_alive"), "gone\n");
  EXPECT_NE(Result("linger_other_size.pid"), Result("linger_other_size.before"));
  EXPECT_EQ(Result("linger_other_size.alive"), "alive\n") << "the run at the new size keeps the camera warm";
}

// Once the window has passed, the temporary folder holds only stillcam-share-0 and the share
// folder lists nothing lingering. The stream result must end with a 0 line.
TEST_F(LingerGuest, AfterTheWindowNothingIsLeftAndTheCameraIsFree) {
  EXPECT_EQ(Result("linger_after.alive"), "gone\n");
  EXPECT_EQ(Result("linger_after.tmp"), "stillcam-share-0\n");
  const std::string share = Result("linger_after.share");
  EXPECT_EQ(share.find("lingering"), std::string::npos) << share;
  EXPECT_TRUE(Result("linger_after.stream").ends_with("\n0\n")) << Result("linger_after.stream");
}

// Both a killed and a terminated lingering process must still leave later requests answered at
// full size.
TEST_F(LingerGuest, AKilledLingeringProcessLosesNothing) {
  EXPECT_EQ(Result("linger_before_kill.alive"), "alive\n");
  for (const char* name : {"linger_after_kill", "linger_after_term"}) {
    DecodedJpeg picture = Picture(name);
    ASSERT_TRUE(picture.ok) << name << ": " << picture.error;
    EXPECT_EQ(picture.width, 640) << name;
    EXPECT_EQ(picture.height, 480) << name;
  }
  // Captured cold: the run after the kill kept the camera warm itself, under another process.
  EXPECT_NE(Result("linger_after_kill.pid"), Result("linger_before_kill.pid"));
  EXPECT_EQ(Result("linger_after_kill.alive"), "alive\n");
  // The run after the SIGTERM case leaves no process alive, unlike the run after the kill.
  EXPECT_EQ(Result("linger_after_term.alive"), "gone\n");
}

}  // namespace
