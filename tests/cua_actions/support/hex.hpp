#pragma once
// Lower-case hexadecimal of bytes: how the test window reports text, so lines stay ASCII.
#include <string>

namespace cua_test {

inline std::string hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

}  // namespace cua_test
