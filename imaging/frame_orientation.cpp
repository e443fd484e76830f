#include "imaging/frame_orientation.h"

#include <cstddef>
#include <cstring>
#include <type_traits>
#include <utility>

namespace {

// Calls copy with the pixel size in bytes as a constant, so that each pixel is one small fixed copy;
// 0 for pixels of a few bits, several to a byte.
template <typename Copy>
void WithPixelSize(const PixelFormat& format, Copy copy) {
  switch (format.bits_per_pixel()) {
    case 8:
      return copy(std::integral_constant<size_t, 1>{});
    case 16:
      return copy(std::integral_constant<size_t, 2>{});
    case 24:
      return copy(std::integral_constant<size_t, 3>{});
    case 32:
      return copy(std::integral_constant<size_t, 4>{});
    default:
      return copy(std::integral_constant<size_t, 0>{});
  }
}

// Picture rows that are frame columns first, first + 1, ... (first, first - 1, ... when mirrored),
// each read down the frame. The frame is walked once for all of them: each frame row gives one
// pixel to every picture row, from a few adjacent bytes.
template <size_t size>
void CopyColumns(const FrameBitmap& frame, int32_t first, int32_t count, bool mirrored,
                 uint8_t* const* rows) {
  if constexpr (size == 0) {
    const PixelFormat& format = frame.format();
    for (int32_t y = 0; y < frame.height(); ++y) {
      const uint8_t* source = frame.Row(y);
      for (int32_t i = 0; i < count; ++i) {
        const auto column = static_cast<size_t>(mirrored ? first - i : first + i);
        format.Store(rows[i], static_cast<size_t>(y), format.Load(source, column));
      }
    }
  } else {
    const ptrdiff_t down = frame.height() > 1 ? frame.Row(1) - frame.Row(0) : 0;
    const ptrdiff_t across = mirrored ? -static_cast<ptrdiff_t>(size) : static_cast<ptrdiff_t>(size);
    const uint8_t* source_row = frame.Row(0) + static_cast<size_t>(first) * size;
    const size_t end = static_cast<size_t>(frame.height()) * size;
    for (size_t at = 0; at < end; at += size, source_row += down) {
      const uint8_t* source = source_row;
      for (int32_t i = 0; i < count; ++i, source += across) std::memcpy(rows[i] + at, source, size);
    }
  }
}

template <size_t size>
void CopyMirrored(const PixelFormat& format, const uint8_t* source, uint8_t* target, int32_t width) {
  if constexpr (size == 0) {
    for (int32_t x = 0; x < width; ++x)
      format.Store(target, static_cast<size_t>(x), format.Load(source, static_cast<size_t>(width - 1 - x)));
  } else {
    const uint8_t* from = source + static_cast<size_t>(width) * size;
    for (uint8_t* end = target + static_cast<size_t>(width) * size; target < end; target += size) {
      from -= size;
      std::memcpy(target, from, size);
    }
  }
}

}  // namespace

OrientedFrame::OrientedFrame(FrameBitmap frame, FrameFlip flip, FrameRotation rotation)
    : frame_(std::move(frame)) {
  if (flip == FrameFlip::kVertical || flip == FrameFlip::kBoth) frame_.ReverseRowOrder();
  mirrored_ = flip == FrameFlip::kHorizontal || flip == FrameFlip::kBoth;
  // Turned clockwise, the picture's row y is the flipped frame's column y read upwards (90 degrees)
  // or its column width - 1 - y read downwards (270): upwards is the rows in the other order.
  switch (rotation) {
    case FrameRotation::kNone:
      break;
    case FrameRotation::k90:
      frame_.ReverseRowOrder();
      transposed_ = true;
      break;
    case FrameRotation::k180:
      frame_.ReverseRowOrder();
      mirrored_ = !mirrored_;
      break;
    case FrameRotation::k270:
      transposed_ = true;
      mirrored_ = !mirrored_;
      break;
  }
}

void OrientedFrame::CopyRows(int32_t first, int32_t count, uint8_t* const* rows) const {
  const PixelFormat& format = frame_.format();
  if (transposed_) {
    const int32_t column = mirrored_ ? frame_.width() - 1 - first : first;
    return WithPixelSize(format,
                         [&](auto size) { CopyColumns<size>(frame_, column, count, mirrored_, rows); });
  }
  for (int32_t i = 0; i < count; ++i) {
    const uint8_t* source = frame_.Row(first + i);
    if (mirrored_)
      WithPixelSize(format, [&](auto size) { CopyMirrored<size>(format, source, rows[i], frame_.width()); });
    else
      std::memcpy(rows[i], source, format.Stride(frame_.width()));
  }
}

void OrientedFrame::ReleaseRowsAbove(int32_t y) {
  if (!transposed_) frame_.ReleaseRowsAbove(y);
}
