#pragma once
// A text made of `unit` written `n` times.
#include <cstddef>
#include <string>
#include <string_view>

namespace halvon_test {

inline std::string repeat(std::string_view unit, std::size_t n) {
  std::string out;
  out.reserve(unit.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += unit;
  return out;
}

}  // namespace halvon_test
