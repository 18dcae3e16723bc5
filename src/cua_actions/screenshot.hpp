#pragma once
// Screenshot pieces: the downscale rule, a box-filter halving, JPEG encoding and Base64.
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace cua_actions {

// 0, 1 or 2: the power of two a capture of w by h pixels is shrunk by.
int screenshot_shift(unsigned w, unsigned h);

// w >> shift, raised to 1.
unsigned scaled_dimension(unsigned v, int shift);

struct Image {
  unsigned width = 0;
  unsigned height = 0;
  size_t stride = 0;
  std::vector<uint8_t> pixels;  // B, G, R, X
};

// Averages each 2^shift square block into one pixel. Empty pixels when memory runs out.
Image downscale(const uint8_t* pixels, unsigned width, unsigned height, size_t stride, int shift);

// The same into `out`, whose memory is reused when it is already big enough. False (and `out`
// empty) when memory runs out.
bool downscale_into(const uint8_t* pixels, unsigned width, unsigned height, size_t stride, int shift,
                    Image& out);

// JPEG bytes of a BGRX image, or the error text of the failed step.
core::Expected<std::string> encode_jpeg(const uint8_t* pixels, unsigned width, unsigned height,
                                        size_t stride);

// The same JPEG as a "data:image/jpeg;base64," URL, built without an intermediate copy.
core::Expected<std::string> jpeg_data_url(const uint8_t* pixels, unsigned width, unsigned height,
                                          size_t stride);

std::string base64(const std::string& bytes);

// Appends the Base64 text of `n` bytes to `out`.
void append_base64(std::string& out, const unsigned char* in, size_t n);

}  // namespace cua_actions
