#pragma once

#include <cstdint>

// How far the frame is turned clockwise, for a camera mounted sideways or upside down.
enum class FrameRotation { kNone, k90, k180, k270 };

class FrameBitmap;

// Whether the turn swaps width and height: 90 and 270 make a landscape frame a portrait one.
inline bool TurnsSideways(FrameRotation rotation) {
  return rotation == FrameRotation::k90 || rotation == FrameRotation::k270;
}

// Turns the frame clockwise in one pass over its pixels. A half turn is done in place; a quarter turn
// writes the pixels into rows of a new frame of the same pixel format, a tile at a time, so that
// reads and writes both stay within a few cache lines.
void RotateFrame(FrameBitmap& frame, FrameRotation rotation);
