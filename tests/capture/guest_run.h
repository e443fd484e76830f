#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tests/support/jpeg_decode.h"

// The qemu guest with real kernel cameras (vivid, and v4l2loopback fed like USB webcams), booted
// once for the whole test program. Tests read what its requests left in the results folder.
class GuestTest : public testing::Test {
 protected:
  void SetUp() override;

  // A file of the results folder: NAME.out, .err, .status ("0\n"), .left (files left in TMPDIR), .ms.
  static std::string Result(const std::string& name);
  // Where such a file (or folder) is.
  static std::string ResultPath(const std::string& name);

  // What one request sent back, decoded, after checking that it ended well, said only err on stderr
  // and left nothing.
  static DecodedJpeg Picture(const std::string& name, const std::string& err = "");

  // Checks that a request failed quietly: exit status 0, no output, nothing left. Returns its stderr.
  static std::string QuietFailure(const std::string& name);
  // A quiet failure whose one verbose line begins with why, within the 5 s frame wait and slack for
  // the emulated machine: a request that waits on and on shows here.
  static void ExpectQuietFailureInBoundedTime(const std::string& name, const std::string& why);
};

// The mean colour of the square of side 2 * half around (x, y), as 0xRRGGBB.
uint32_t MeanColour(const DecodedJpeg& picture, int x, int y, int half);

// Each quadrant of the webcam frame (tests/capture/webcam_frames.h) in its own colour: a mirrored,
// upside-down or red-blue swapped picture fails here.
void ExpectQuadrants(const DecodedJpeg& picture, const std::string& name);

// The mean level of vivid's white bar below its text, 0 to 255.
int WhiteBarLevel(const DecodedJpeg& picture);
