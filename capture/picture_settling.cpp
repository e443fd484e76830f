#include "capture/picture_settling.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kTrendPart = 0.01;   // of the level, between the newest frame and the oldest, two apart
constexpr double kTrendFloor = 0.5;   // levels, the same in the dark, where 1% is below the noise
constexpr double kSpreadPart = 0.08;  // of the level, for any frame of the window
constexpr double kSpreadFloor = 2.0;  // levels
constexpr uint32_t kColumns = 24;
constexpr uint32_t kRows = 18;

}  // namespace

PictureSettling::PictureSettling(std::optional<int> fixed_frames, int64_t stream_started_ms)
    : limit_ms_(stream_started_ms + kLimitMs) {
  if (fixed_frames) fixed_left_ = std::max(*fixed_frames, 0);
}

bool PictureSettling::Ready(std::optional<double> brightness, int64_t now_ms) {
  if (fixed_left_) {
    if (*fixed_left_ == 0) return true;
    --*fixed_left_;
    return false;
  }
  // The first frame of a stream is thrown away whatever it shows; past the limit, the newest is taken.
  const bool first = !first_seen_;
  first_seen_ = true;
  if (!first && now_ms >= limit_ms_) return true;
  if (!brightness) return false;
  if (recent_.size() == kWindow) recent_.erase(recent_.begin());
  recent_.push_back(*brightness);
  if (first || recent_.size() < kWindow) return false;

  double level = 0;
  for (double value : recent_) level += value;
  level /= kWindow;
  const double trend = recent_[2] - recent_[0];
  if (std::abs(trend) > std::max(kTrendPart * level, kTrendFloor)) return false;
  const auto [low, high] = std::minmax_element(recent_.begin(), recent_.end());
  const double spread = kSpreadPart * level + kSpreadFloor;
  return level - *low <= spread && *high - level <= spread;
}

double SampledBrightness(const uint8_t* rows, uint32_t width, uint32_t height, size_t stride,
                         uint16_t bits_per_pixel) {
  if (width == 0 || height == 0) return 0;
  uint64_t sum = 0;  // of 8 x luma
  uint32_t count = 0;
  for (uint32_t row = 0; row < kRows; ++row) {
    const uint8_t* line = rows + stride * ((2 * row + 1) * height / (2 * kRows));
    for (uint32_t column = 0; column < kColumns; ++column) {
      const uint32_t x = (2 * column + 1) * width / (2 * kColumns);
      uint32_t r, g, b;
      if (bits_per_pixel == 16) {
        const uint32_t packed = line[2 * x] | uint32_t{line[2 * x + 1]} << 8;
        r = (packed >> 10 & 0x1F) * 255 / 31, g = (packed >> 5 & 0x1F) * 255 / 31,
        b = (packed & 0x1F) * 255 / 31;
      } else {
        b = line[3 * x], g = line[3 * x + 1], r = line[3 * x + 2];
      }
      sum += 2 * r + 5 * g + b;  // close to BT.601's weights, in whole numbers
      ++count;
    }
  }
  return static_cast<double>(sum) / (8.0 * count);
}
