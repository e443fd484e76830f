// The warm-up on a real driver: vivid in the qemu guest, whose picture is settled from its first
// frame. The frames each request dequeued come from the kernel's trace (tests/capture/vivid/
// warm-up-cases.sh); what they cost in time is bench/guest's to say.
#include <gtest/gtest.h>

#include <string>

#include "tests/capture/guest_run.h"

namespace {

class WarmUpGuest : public GuestTest {
 protected:
  static int Dequeued(const std::string& name) { return std::stoi(Result(name + ".dequeued")); }
};

TEST_F(WarmUpGuest, ASettledCameraCostsTwoFramesMoreThanNoWarmUp) {
  if (!Result("warm_up.untraceable").empty()) GTEST_SKIP() << Result("warm_up.untraceable");
  for (const char* name : {"warm_up_settled", "warm_up_none", "warm_up_fixed"}) {
    DecodedJpeg picture = Picture(name);
    EXPECT_EQ(picture.width, 640) << name;
  }
  EXPECT_EQ(Dequeued("warm_up_none"), 1) << "STILLCAM_SKIP_FRAMES=0 takes the first frame";
  EXPECT_EQ(Dequeued("warm_up_fixed"), 3) << "STILLCAM_SKIP_FRAMES=2 throws two away";
  EXPECT_EQ(Dequeued("warm_up_settled"), 3)
      << "three frames show a settled picture, the first one never taken";
}

}  // namespace
