/*
 * Describes a pixel layout and converts single pixels to and from 0xRRGGBB. A layout is either
 * indexed through a palette of 1, 4 or 8 bits, or packed with one contiguous bit mask per red,
 * green and blue channel. Indexed and Packed check their arguments before building a format.
 * RgbxRowConverter reads a PixelFormat once, picks a conversion kind and fills lookup tables.
 * Convert then turns a whole row of raw pixels into four bytes per pixel (red, green, blue, then a
 * fourth byte) without looking at the masks again.
 */
#include "imaging/pixel_format.h"

#include <bit>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

#include "base/byte_order.h"

namespace {

// A mask is usable when it is non-empty, one run of bits, and fits the pixel.
bool UsableMask(uint32_t mask, unsigned bits) {
  if (mask == 0) return false;
  // For 16 or 24 bits, a mask with any bit at or above the pixel width is refused. At 32 bits that
  // shift would be undefined, so the test is skipped.
  if (bits < 32 && (mask >> bits) != 0) return false;
  // Shifting out the trailing zeros moves the run to bit 0, and it is one run exactly when it has
  // the form 2^n - 1. For example, 0x0F0 gives 0xF, and 0xF & 0x10 is 0; 0x0A0 gives 0x5, and 0x5
  // & 0x6 is 4.
  uint32_t run = mask >> std::countr_zero(mask);
  return (run & (run + 1)) == 0;
}

// Reduces an 8-bit channel to the bits a mask holds: the top bits; a mask wider than 8 bits gets
// the value scaled to its full range.
uint32_t ReduceChannel(uint32_t value, uint32_t mask) {
  int bits = std::popcount(mask);
  // Example: 255 into a 10-bit mask gives (255 * 1023 + 127) / 255 = 1023, and 128 gives 514,
  // rounded to nearest. Into 5 bits, 255 >> 3 is 31. The 64-bit product keeps wide masks from
  // overflowing.
  uint32_t reduced = bits <= 8 ? value >> (8 - bits)
                               : static_cast<uint32_t>((value * ((uint64_t{1} << bits) - 1) + 127) / 255);
  return reduced << std::countr_zero(mask);
}

uint8_t ChannelOf(uint32_t value, uint32_t mask) {
  // Isolates the channel's bits, moves them to bit 0, and passes them to WidenChannel with the
  // mask's bit count.
  return WidenChannel((value & mask) >> std::countr_zero(mask), static_cast<unsigned>(std::popcount(mask)));
}

}  // namespace

PixelFormat::PixelFormat() = default;

PixelFormat PixelFormat::Indexed(uint16_t bits, std::vector<uint32_t> palette) {
  if (bits != 1 && bits != 4 && bits != 8) {
    throw std::invalid_argument("no indexed pixel of " + std::to_string(bits) + " bits");
  }
  // 1 << bits is 2, 16 or 256 entries. A shorter palette is padded with black, so every index the
  // pixel can hold has an entry and ToRgb can mask instead of bounds-checking.
  size_t capacity = size_t{1} << bits;
  if (palette.size() > capacity) throw std::invalid_argument("palette larger than the pixel can index");
  palette.resize(capacity, 0);
  for (uint32_t& colour : palette) colour &= 0xFFFFFF;
  PixelFormat format;
  format.bits_ = bits;
  format.masks_[0] = format.masks_[1] = format.masks_[2] = 0;
  format.palette_ = std::move(palette);
  return format;
}

bool PixelFormat::UsableMasks(uint16_t bits, uint32_t red_mask, uint32_t green_mask, uint32_t blue_mask) {
  return (bits == 16 || bits == 24 || bits == 32) && UsableMask(red_mask, bits) &&
         UsableMask(green_mask, bits) && UsableMask(blue_mask, bits) &&
         ((red_mask & green_mask) | (red_mask & blue_mask) | (green_mask & blue_mask)) == 0;
}

PixelFormat PixelFormat::Packed(uint16_t bits, uint32_t red_mask, uint32_t green_mask, uint32_t blue_mask) {
  if (!UsableMasks(bits, red_mask, green_mask, blue_mask)) {
    throw std::invalid_argument("unusable masks for a packed pixel of " + std::to_string(bits) + " bits");
  }
  PixelFormat format;
  format.bits_ = bits;
  format.masks_[0] = red_mask;
  format.masks_[1] = green_mask;
  format.masks_[2] = blue_mask;
  // Every bit of the pixel, special-cased at 32 because shifting by 32 is undefined. spare_ is
  // what no channel covers, e.g. 0x8000 for 16-bit masks 0x7C00, 0x03E0 and 0x001F.
  uint32_t pixel_bits = bits == 32 ? std::numeric_limits<uint32_t>::max() : (uint32_t{1} << bits) - 1;
  format.spare_ = pixel_bits & ~(red_mask | green_mask | blue_mask);
  return format;
}

// Rows are padded to a multiple of 4 bytes. Width 3 at 24 bits is 72 bits, and (72 + 31) / 32 * 4
// = 12. Width 5 at 4 bits is 20 bits, which rounds up to 4 bytes.
size_t PixelFormat::Stride(int32_t width) const { return (static_cast<size_t>(width) * bits_ + 31) / 32 * 4; }

uint32_t PixelFormat::ToRgb(uint32_t value) const {
  // The palette size is a power of two, so size - 1 keeps just the low index bits.
  if (indexed()) return palette_[value & (palette_.size() - 1)];
  return (uint32_t{ChannelOf(value, masks_[0])} << 16) | (uint32_t{ChannelOf(value, masks_[1])} << 8) |
         ChannelOf(value, masks_[2]);
}

uint32_t PixelFormat::FromRgb(uint32_t rgb) const {
  if (!indexed()) {
    return ReduceChannel(rgb >> 16 & 0xFF, masks_[0]) | ReduceChannel(rgb >> 8 & 0xFF, masks_[1]) |
           ReduceChannel(rgb & 0xFF, masks_[2]);
  }
  // Picks the nearest palette entry by squared distance over the three channels, at most 3 *
  // 255^2. The strict < keeps the first of equally near entries.
  uint32_t best = 0;
  long best_distance = std::numeric_limits<long>::max();
  for (size_t i = 0; i < palette_.size(); ++i) {
    long distance = 0;
    for (int shift : {16, 8, 0}) {
      long difference =
          static_cast<long>(palette_[i] >> shift & 0xFF) - static_cast<long>(rgb >> shift & 0xFF);
      distance += difference * difference;
    }
    if (distance < best_distance) {
      best_distance = distance;
      best = static_cast<uint32_t>(i);
    }
  }
  return best;
}

RgbxRowConverter::RgbxRowConverter(const PixelFormat& format) {
  uint16_t bits = format.bits_per_pixel();
  uint32_t masks[3] = {format.red_mask(), format.green_mask(), format.blue_mask()};
  if (format.indexed()) {
    kind_ = Kind::kIndexed;
    index_bits_ = bits;
    for (size_t i = 0; i < format.palette().size(); ++i) {
      uint32_t colour = format.palette()[i];
      palette_[i][0] = static_cast<uint8_t>(colour >> 16);
      palette_[i][1] = static_cast<uint8_t>(colour >> 8);
      palette_[i][2] = static_cast<uint8_t>(colour);
    }
    return;
  }
  if (bits == 16 && masks[0] == 0x7C00 && masks[1] == 0x03E0 && masks[2] == 0x001F) {
    kind_ = Kind::kRgb555;
    return;
  }
  if (bits == 16 && masks[0] == 0xF800 && masks[1] == 0x07E0 && masks[2] == 0x001F) {
    kind_ = Kind::kRgb565;
    return;
  }
  kind_ = bits == 16 ? Kind::kPacked16 : bits == 24 ? Kind::kPacked24 : Kind::kPacked32;
  for (int c = 0; c < 3; ++c) {
    // Only the top 8 bits of a wider channel count, so that every table has at most 256 entries.
    auto width = static_cast<unsigned>(std::popcount(masks[c]));
    unsigned kept = width < 8 ? width : 8;
    // Example: the 10-bit mask 0x3FF00000 has width 10 and keeps 8 bits, so shift is 20 + 2 = 22
    // and mask is 0xFF, dropping the two lowest bits.
    channels_[c].shift = static_cast<unsigned>(std::countr_zero(masks[c])) + (width - kept);
    channels_[c].mask = (1u << kept) - 1;
    for (uint32_t v = 0; v <= channels_[c].mask; ++v) channels_[c].widen[v] = WidenChannel(v, kept);
  }
}

namespace {

// 5-bit red and blue and a green of GreenBits, widened by bit replication. The work is done in
// 16-bit lanes (red and green into one, blue and the filler into the other), so that the compiler
// vectorises the loop eight pixels at a time: under 4 instructions a pixel, against 7 in 32-bit lanes.
template <unsigned RedShift, unsigned GreenShift, unsigned GreenBits>
void Widen16(const uint8_t* in, uint8_t* out, size_t width) {
  constexpr auto kGreenMask = static_cast<uint16_t>((1u << GreenBits) - 1);
  for (size_t x = 0; x < width; ++x) {
    uint16_t pixel = LoadLittleEndian16(in + 2 * x);
    auto red = static_cast<uint16_t>((pixel >> RedShift) & 0x1F);
    auto green = static_cast<uint16_t>((pixel >> GreenShift) & kGreenMask);
    auto blue = static_cast<uint16_t>(pixel & 0x1F);
    red = static_cast<uint16_t>((red << 3) | (red >> 2));
    // Bit replication: red 31 becomes 248 | 7 = 255, and red 16 becomes 132. A 6-bit green shifts
    // left 2 and right 4; a 5-bit one shifts left 3 and right 2.
    green = static_cast<uint16_t>((green << (8 - GreenBits)) | (green >> (2 * GreenBits - 8)));
    blue = static_cast<uint16_t>((blue << 3) | (blue >> 2));
    // In little-endian bytes this writes red, green, blue and then a zero, since blue never
    // exceeds 255.
    StoreLittleEndian16(out + 4 * x, static_cast<uint16_t>(red | (green << 8)));
    StoreLittleEndian16(out + 4 * x + 2, blue);
  }
}

}  // namespace

template <size_t Bytes>
void RgbxRowConverter::ConvertPacked(const uint8_t* row, uint8_t* out, size_t width) const {
  for (size_t x = 0; x < width; ++x) {
    // Reads Bytes bytes little-endian per pixel. Each channel is then one table lookup, and the
    // fourth output byte is 0.
    uint32_t pixel = LoadLittleEndian(row + Bytes * x, Bytes);
    for (size_t c = 0; c < 3; ++c) {
      out[4 * x + c] = channels_[c].widen[(pixel >> channels_[c].shift) & channels_[c].mask];
    }
    out[4 * x + 3] = 0;
  }
}

void RgbxRowConverter::Convert(const uint8_t* row, uint8_t* out, size_t width) const {
  switch (kind_) {
    case Kind::kRgb555:
      Widen16<10, 5, 5>(row, out, width);
      break;
    case Kind::kRgb565:
      Widen16<11, 5, 6>(row, out, width);
      break;
    case Kind::kPacked16:
      ConvertPacked<2>(row, out, width);
      break;
    case Kind::kPacked24:
      ConvertPacked<3>(row, out, width);
      break;
    case Kind::kPacked32:
      ConvertPacked<4>(row, out, width);
      break;
    case Kind::kIndexed: {
      unsigned index_mask = (1u << index_bits_) - 1;
      for (size_t x = 0; x < width; ++x) {
        size_t bit = x * index_bits_;
        // Indices are packed from the high end of each byte. At 4 bits, pixel 3 starts at bit 12:
        // byte 1, shift 8 - 4 - 4 = 0, the low nibble. At 1 bit, pixel 10 is in byte 1 with shift
        // 5.
        unsigned index = (row[bit / 8] >> (8 - index_bits_ - bit % 8)) & index_mask;
        for (size_t c = 0; c < 4; ++c) out[4 * x + c] = palette_[index][c];
      }
      break;
    }
  }
}
