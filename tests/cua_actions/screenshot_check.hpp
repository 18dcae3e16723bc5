/*
 * Turns the data URL of a screenshot answer back into pixels and compares chosen pixels with
 * expected colours. The text passes through the base64 reader and then TurboJPEG into a plain RGB
 * buffer, on which the colour checks work. Failures are reported as non-fatal gtest expectations,
 * so a test goes on after them.
 */
#pragma once
// Decoding a screenshot answer and checking the four-colour pattern of the test window.
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <array>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace cua_test {

using nlohmann::json;

struct Decoded {
  int width = 0, height = 0;
  std::vector<unsigned char> rgb;
  // The point must lie inside the image. Rows follow each other without padding, three bytes a
  // pixel: at width 1280, the point 1,400 starts at byte (400 * 1280 + 1) * 3 = 1536003.
  std::array<int, 3> at(int x, int y) const {
    const unsigned char* p = rgb.data() + (static_cast<size_t>(y) * width + x) * 3;
    return {p[0], p[1], p[2]};
  }
};

inline std::string unbase64(const std::string& text) {
  std::string out;
  int bits = 0, value = 0;
  for (char c : text) {
    int v = c >= 'A' && c <= 'Z'   ? c - 'A'
            : c >= 'a' && c <= 'z' ? c - 'a' + 26
            : c >= '0' && c <= '9' ? c - '0' + 52
            : c == '+'             ? 62
            : c == '/'             ? 63
                                   : -1;
    // Skips the "=" padding, among others. Each remaining character adds six bits, and a byte goes
    // out once eight are there: "/9j/" gives 63, 61, 35, 63 and so the bytes ff d8 ff.
    if (v < 0) continue;
    value = (value << 6) | v;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((value >> bits) & 0xff);
    }
  }
  return out;
}

inline Decoded decode(const json& answer) {
  std::string url = answer["data"]["image"];
  const std::string prefix = "data:image/jpeg;base64,";
  EXPECT_TRUE(url.starts_with(prefix));
  std::string jpeg = unbase64(url.substr(prefix.size()));
  Decoded d;
  tjhandle h = tjInitDecompress();
  int sub, space;
  // The header is read first because the buffer's size depends on the width and height it gives.
  tjDecompressHeader3(h, reinterpret_cast<unsigned char*>(jpeg.data()), jpeg.size(), &d.width, &d.height,
                      &sub, &space);
  d.rgb.resize(static_cast<size_t>(d.width) * d.height * 3);
  // The 0 after the width is the pitch and means tightly packed rows, which the pixel lookup
  // relies on.
  tjDecompress2(h, reinterpret_cast<unsigned char*>(jpeg.data()), jpeg.size(), d.rgb.data(), d.width, 0,
                d.height, TJPF_RGB, 0);
  tjDestroy(h);
  return d;
}

inline void expect_colour(const Decoded& d, int x, int y, std::array<int, 3> want) {
  auto got = d.at(x, y);
  // JPEG is lossy, so each channel may be off by up to 12.
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], 12) << "at " << x << "," << y << " channel " << i;
}

// Samples the middle of each quarter, far from the edges where colours blend. The points follow
// the image's size, so a halved screenshot passes too.
inline void expect_quadrants(const Decoded& d) {
  int w = d.width, h = d.height;
  expect_colour(d, w / 4, h / 4, {255, 0, 0});
  expect_colour(d, 3 * w / 4, h / 4, {0, 255, 0});
  expect_colour(d, w / 4, 3 * h / 4, {0, 0, 255});
  expect_colour(d, 3 * w / 4, 3 * h / 4, {255, 255, 255});
}

}  // namespace cua_test
