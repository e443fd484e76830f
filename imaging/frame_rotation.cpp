#include "imaging/frame_rotation.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "imaging/frame_bitmap.h"
#include "imaging/frame_flip.h"

namespace {

constexpr int32_t kTile = 32;  // pixels a side: a tile's source and target rows fit in the L1 cache

// The turned frame's pixel (x, y) is the source's (y, height - 1 - x) for 90 degrees and
// (width - 1 - y, x) for 270: along a turned row, the source is read up (down) one of its columns.
template <size_t size>
void TurnTile(const FrameBitmap& from, FrameBitmap& to, bool clockwise, int32_t x0, int32_t y0) {
  const int32_t x1 = std::min(x0 + kTile, to.width()), y1 = std::min(y0 + kTile, to.height());
  const ptrdiff_t down = from.height() > 1 ? from.Row(1) - from.Row(0) : 0;
  const ptrdiff_t step = clockwise ? -down : down;
  for (int32_t y = y0; y < y1; ++y) {
    uint8_t* target = to.Row(y) + static_cast<size_t>(x0) * size;
    const uint8_t* source = from.Row(clockwise ? from.height() - 1 - x0 : x0) +
                            static_cast<size_t>(clockwise ? y : from.width() - 1 - y) * size;
    for (int32_t x = x0; x < x1; ++x, target += size, source += step) std::memcpy(target, source, size);
  }
}

void TurnTileAnySize(const FrameBitmap& from, FrameBitmap& to, bool clockwise, int32_t x0, int32_t y0) {
  const PixelFormat& format = from.format();
  const int32_t x1 = std::min(x0 + kTile, to.width()), y1 = std::min(y0 + kTile, to.height());
  for (int32_t y = y0; y < y1; ++y) {
    const auto source_x = static_cast<size_t>(clockwise ? y : from.width() - 1 - y);
    for (int32_t x = x0; x < x1; ++x) {
      const uint8_t* source = from.Row(clockwise ? from.height() - 1 - x : x);
      format.Store(to.Row(y), static_cast<size_t>(x), format.Load(source, source_x));
    }
  }
}

void TurnQuarter(FrameBitmap& frame, bool clockwise) {
  const PixelFormat& format = frame.format();
  PixelBuffer rows(format.Stride(frame.height()) * static_cast<size_t>(frame.width()));
  FrameBitmap turned(frame.height(), frame.width(), format, RowOrder::kTopDown, std::move(rows));
  for (int32_t y0 = 0; y0 < turned.height(); y0 += kTile) {
    for (int32_t x0 = 0; x0 < turned.width(); x0 += kTile) {
      switch (format.bits_per_pixel()) {
        case 8:
          TurnTile<1>(frame, turned, clockwise, x0, y0);
          break;
        case 16:
          TurnTile<2>(frame, turned, clockwise, x0, y0);
          break;
        case 24:
          TurnTile<3>(frame, turned, clockwise, x0, y0);
          break;
        case 32:
          TurnTile<4>(frame, turned, clockwise, x0, y0);
          break;
        default:  // several pixels to a byte
          TurnTileAnySize(frame, turned, clockwise, x0, y0);
      }
    }
  }
  frame = std::move(turned);
}

}  // namespace

void RotateFrame(FrameBitmap& frame, FrameRotation rotation) {
  if (frame.empty()) return;
  switch (rotation) {
    case FrameRotation::kNone:
      return;
    case FrameRotation::k180:  // mirrored and upside down
      return FlipFrame(frame, FrameFlip::kBoth);
    case FrameRotation::k90:
      return TurnQuarter(frame, true);
    case FrameRotation::k270:
      return TurnQuarter(frame, false);
  }
}
