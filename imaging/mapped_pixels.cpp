/*
 * Owns a copy-on-write file mapping of a frame's pixels, or an anonymous copy of them. Copying
 * maps fresh memory and copies the bytes, with no lead. Moving hands the mapping over and leaves
 * the source empty. The destructor and both assignments call Release before anything else.
 */
#include "imaging/mapped_pixels.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

#include "base/platform.h"

MappedPixels::MappedPixels(int fd, uint64_t offset, size_t size) : size_(size) {
  // lead_ is handed to MapFile, and data() adds it to the mapping's start to reach the pixels.
  MappedView view = MapFile(fd, offset, size, true, lead_);
  if (view.base == nullptr)
    throw std::runtime_error(std::string("cannot map frame file: ") + std::strerror(errno));
  base_ = view.base;
  length_ = view.length;
}

MappedPixels::~MappedPixels() { Release(); }

MappedPixels::MappedPixels(const MappedPixels& other) { *this = other; }

MappedPixels& MappedPixels::operator=(const MappedPixels& other) {
  if (this == &other) return *this;
  // Releasing first means a failed MapMemory leaves this object empty, not holding its old pixels.
  Release();
  if (other.base_ == nullptr) return *this;
  MappedView view = MapMemory(other.size_);
  if (view.base == nullptr) throw std::bad_alloc();
  std::memcpy(view.base, other.data(), other.size_);
  base_ = view.base;
  length_ = size_ = other.size_;
  lead_ = 0;
  return *this;
}

MappedPixels::MappedPixels(MappedPixels&& other) noexcept { *this = std::move(other); }

MappedPixels& MappedPixels::operator=(MappedPixels&& other) noexcept {
  if (this == &other) return *this;
  Release();
  // The source is left empty, so only this object unmaps the view.
  base_ = std::exchange(other.base_, nullptr);
  length_ = std::exchange(other.length_, 0);
  lead_ = std::exchange(other.lead_, 0);
  size_ = std::exchange(other.size_, 0);
  return *this;
}

void MappedPixels::ReleaseRange(size_t offset, size_t size) {
  // The range is cut to the pixels: with size_ 500, offset 100 and size 1000 release 400 bytes,
  // and an offset of 500 or more releases nothing.
  if (base_ != nullptr && offset < size_) ReleasePages(data() + offset, std::min(size, size_ - offset));
}

void MappedPixels::Release() {
  UnmapView({base_, length_});
  base_ = nullptr;
  length_ = lead_ = size_ = 0;
}
