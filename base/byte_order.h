#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

// Little-endian numbers as files and devices store them (BMP headers and pixels), whatever the
// machine's own order. Where that is little-endian too, the 16-bit load and store are single moves,
// so that loops over pixels vectorise.

// The first `bytes` (1 to 4) bytes at `at` as an unsigned number.
inline uint32_t LoadLittleEndian(const uint8_t* at, size_t bytes) {
  uint32_t value = 0;
  for (size_t i = 0; i < bytes; ++i) value |= uint32_t{at[i]} << (8 * i);
  return value;
}

inline void StoreLittleEndian(uint8_t* at, size_t bytes, uint32_t value) {
  for (size_t i = 0; i < bytes; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

inline uint16_t LoadLittleEndian16(const uint8_t* at) {
  if constexpr (std::endian::native == std::endian::little) {
    uint16_t value;
    std::memcpy(&value, at, 2);
    return value;
  } else {
    return static_cast<uint16_t>(LoadLittleEndian(at, 2));
  }
}

inline void StoreLittleEndian16(uint8_t* at, uint16_t value) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(at, &value, 2);
  } else {
    StoreLittleEndian(at, 2, value);
  }
}

inline uint32_t LoadLittleEndian32(const uint8_t* at) { return LoadLittleEndian(at, 4); }
inline void StoreLittleEndian32(uint8_t* at, uint32_t value) { StoreLittleEndian(at, 4, value); }
