#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

// When the picture after the stream starts is ready to be taken. Cameras start dark, or green, or
// with an exposure still climbing; a fixed count of frames thrown away is too few for one camera and
// wasted on the next, so by default the picture itself is watched.
//
// The rule: the mean brightness of each frame (a few hundred pixels sampled) is kept, and a frame is
// taken once the last three frames, the first frame of the stream never the one taken, show
//   - a flat trend: the newest frame's mean differs from the one two frames before it by at most 1%
//     of the level (0.5% a frame, or a quarter of a level in the dark), so that an exposure still
//     rising a few percent a frame, however smoothly, is not taken for settled; and
//   - no jump: every frame within 8% of the three's level (plus 2 levels), so that a picture that
//     only flickers from frame to frame around a steady level (lights on mains power) counts as
//     settled, while one that swings wider does not.
// Comparing frames two apart, not neighbours, is what lets a frame-to-frame flicker through while a
// steady climb is still seen. A camera settled from its first frame costs two frames more than none
// thrown away. A picture that never settles (a scene in motion, a camera hunting) is taken as it is
// after about 2 s.
class PictureSettling {
 public:
  static constexpr int kWindow = 3;
  static constexpr int64_t kLimitMs = 2000;

  // fixed_frames: that many usable frames thrown away, the picture not looked at; nullopt: watch it.
  PictureSettling(std::optional<int> fixed_frames, int64_t stream_started_ms);

  // Whether the next frame's brightness is needed.
  bool watching() const { return !fixed_left_.has_value(); }
  // Called for each usable frame in order, with its brightness when watching (nullopt: a frame that
  // could not be sampled, which does not count). True when this frame is the one to take.
  bool Ready(std::optional<double> brightness, int64_t now_ms);

 private:
  std::optional<int> fixed_left_;
  int64_t limit_ms_;
  bool first_seen_ = false;
  std::vector<double> recent_;  // the last kWindow brightnesses, oldest first
};

// The mean brightness (0 to 255, luma weights) of about 400 pixels spread over a frame of rows from
// the top: 24-bit blue-green-red or 16-bit x-5-5-5.
double SampledBrightness(const uint8_t* rows, uint32_t width, uint32_t height, size_t stride,
                         uint16_t bits_per_pixel);
