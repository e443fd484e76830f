#pragma once

#include <charconv>
#include <optional>
#include <string_view>
#include <system_error>
#include <type_traits>

// A whole number in decimal digits alone, leading zeros allowed, with a minus sign in front where
// Number is signed. Nothing for anything else: no digits, a plus sign, spaces, other characters, a
// value Number cannot hold. Settings, control values and numbered names all read numbers this way.
template <typename Number>
std::optional<Number> ParseDecimal(std::string_view text) {
  static_assert(std::is_integral_v<Number>);
  Number number{};
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, number);
  if (error != std::errc() || stop != end) return std::nullopt;
  return number;
}
