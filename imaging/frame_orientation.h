#pragma once

#include <cstdint>

#include "imaging/frame_bitmap.h"

// How the frame is turned before the caption goes on, for a camera mounted mirrored or upside down.
enum class FrameFlip {
  kNone,
  kHorizontal,  // mirrored left to right
  kVertical,    // upside down
  kBoth,        // turned half a circle: a camera hanging from the ceiling
};

// How far the frame is turned clockwise, for a camera mounted sideways or upside down.
enum class FrameRotation { kNone, k90, k180, k270 };

// Whether the turn swaps width and height: 90 and 270 make a landscape frame a portrait one.
inline bool TurnsSideways(FrameRotation rotation) {
  return rotation == FrameRotation::k90 || rotation == FrameRotation::k270;
}

// A pixel's place in a frame.
struct FramePoint {
  int32_t x;
  int32_t y;
};

// A frame and the way the picture is read from it: flipped, then turned clockwise. Nothing is moved
// in memory. Upside down is the rows read in the other order; a mirror or a quarter turn is done as
// the picture's rows are read out, into a few rows that stay in the cache, so that a camera mounted
// sideways costs one pass over its pixels and no second frame.
class OrientedFrame {
 public:
  OrientedFrame() = default;
  explicit OrientedFrame(FrameBitmap frame, FrameFlip flip = FrameFlip::kNone,
                         FrameRotation rotation = FrameRotation::kNone);

  // Of the picture: a quarter turn swaps the frame's.
  int32_t width() const { return transposed_ ? frame_.height() : frame_.width(); }
  int32_t height() const { return transposed_ ? frame_.width() : frame_.height(); }
  bool empty() const { return frame_.empty(); }
  const PixelFormat& format() const { return frame_.format(); }
  const FrameBitmap& frame() const { return frame_; }
  // For drawing into the frame at FramePointAt's places.
  FrameBitmap& frame() { return frame_; }

  // Where the picture's pixel (x, y) is in the frame.
  FramePoint FramePointAt(int32_t x, int32_t y) const {
    const int32_t across = transposed_ ? y : x;
    return {mirrored_ ? frame_.width() - 1 - across : across, transposed_ ? x : y};
  }
  // Whether the picture's rows are the frame's rows as they stand, to be read in place.
  bool RowsInPlace() const { return !mirrored_ && !transposed_; }
  // Picture row y when RowsInPlace().
  const uint8_t* Row(int32_t y) const { return frame_.Row(y); }
  // Writes picture rows first to first + count - 1 into rows[0] to rows[count - 1], each of
  // format().Stride(width()) bytes, in the frame's pixel format. Rows read together share the walk
  // over the frame that a quarter turn needs, so a dozen or so at once cost little more than one.
  void CopyRows(int32_t first, int32_t count, uint8_t* const* rows) const;

  // For a picture that is being used up from the top: its rows 0 to y - 1 will not be read again.
  // Gives back the memory of the frame rows they came from, where those are not needed further down
  // (a quarter turn reads every frame row for every picture row).
  void ReleaseRowsAbove(int32_t y);

  // The picture's pixel at (x, y) as 0xRRGGBB.
  uint32_t RgbAt(int32_t x, int32_t y) const {
    const FramePoint point = FramePointAt(x, y);
    return frame_.RgbAt(point.x, point.y);
  }

 private:
  FrameBitmap frame_;
  bool mirrored_ = false;    // the picture's x (y when transposed) runs from the frame's right edge
  bool transposed_ = false;  // the picture's rows are the frame's columns, read from the frame's top
};
