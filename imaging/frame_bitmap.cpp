/*
 * Checks that a bitmap's rows, owned in memory or mapped from a file, hold every pixel, then
 * caches the row stride and a pointer to the first stored row. Row offsets are computed from that
 * pointer and the row order. Because rows_ points into storage_, each copy and move re-points it
 * after the storage is taken over. ReleaseRowsAbove returns mapped rows to the system once the top
 * of the frame is no longer read.
 */
#include "imaging/frame_bitmap.h"

#include <stdexcept>
#include <utility>
#include <variant>

FrameBitmap::FrameBitmap(int32_t width, int32_t height, PixelFormat format, RowOrder order, PixelBuffer rows)
    : width_(width), height_(height), format_(std::move(format)), order_(order), storage_(std::move(rows)) {
  Check(std::get<PixelBuffer>(storage_).size());
  PointAtStorage();
}

FrameBitmap::FrameBitmap(int32_t width, int32_t height, PixelFormat format, RowOrder order, MappedPixels rows)
    : width_(width), height_(height), format_(std::move(format)), order_(order), storage_(std::move(rows)) {
  Check(std::get<MappedPixels>(storage_).size());
  PointAtStorage();
}

void FrameBitmap::Check(size_t held) const {
  if (width_ < 0 || height_ < 0) throw std::invalid_argument("bitmap size is negative");
  size_t stride = format_.Stride(width_);
  // Dividing held by height, rather than multiplying stride by height, avoids overflow. For
  // example, a 3-pixel row of 24-bit pixels pads 9 bytes to a stride of 12, so two rows need at
  // least 24 bytes.
  if (height_ > 0 && held / static_cast<size_t>(height_) < stride) {
    throw std::invalid_argument("bitmap rows do not hold every pixel");
  }
}

void FrameBitmap::PointAtStorage() {
  stride_ = format_.Stride(width_);
  // Both storage kinds expose data(), so one lambda serves either alternative of the variant.
  rows_ = std::visit([](auto& storage) { return static_cast<uint8_t*>(storage.data()); }, storage_);
}

FrameBitmap::FrameBitmap(const FrameBitmap& other)
    : width_(other.width_),
      height_(other.height_),
      format_(other.format_),
      order_(other.order_),
      storage_(other.storage_) {
  PointAtStorage();
}

FrameBitmap& FrameBitmap::operator=(const FrameBitmap& other) {
  // The copy is built first and then moved in, so rows_ ends up pointing at this object's own
  // storage.
  if (this != &other) *this = FrameBitmap(other);
  return *this;
}

// Members start from their defaults, and move assignment then takes over other's contents.
FrameBitmap::FrameBitmap(FrameBitmap&& other) noexcept { *this = std::move(other); }

FrameBitmap& FrameBitmap::operator=(FrameBitmap&& other) noexcept {
  if (this != &other) {
    width_ = std::exchange(other.width_, 0);
    height_ = std::exchange(other.height_, 0);
    format_ = std::move(other.format_);
    order_ = other.order_;
    storage_ = std::move(other.storage_);
    // The source is left as an empty bitmap with no row pointer.
    other.rows_ = nullptr;
    other.stride_ = 0;
    PointAtStorage();
  }
  return *this;
}

void FrameBitmap::ReleaseRowsAbove(int32_t y) {
  auto* mapped = std::get_if<MappedPixels>(&storage_);
  if (mapped == nullptr || y <= 0) return;
  const auto rows = static_cast<size_t>(y < height_ ? y : height_);
  // Bottom-up files store the top rows last. For example, height 10 and y 3 release stored rows 7
  // to 9.
  const size_t first_stored = order_ == RowOrder::kBottomUp ? static_cast<size_t>(height_) - rows : 0;
  mapped->ReleaseRange(first_stored * stride_, rows * stride_);
}
