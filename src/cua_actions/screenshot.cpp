#include "screenshot.hpp"

#include <turbojpeg.h>

#include <new>

namespace cua_actions {
namespace {

// Close to the quality macOS picks by default for JPEG; text on screen stays legible.
constexpr int kJpegQuality = 80;

}  // namespace

int screenshot_shift(unsigned w, unsigned h) {
  unsigned m = std::max(w, h);
  if (m / 512 > 14) return 2;
  if (m > 2200) return 1;
  return 0;
}

unsigned scaled_dimension(unsigned v, int shift) {
  unsigned out = v >> shift;
  return out < 2 ? 1 : out;
}

Image downscale(const uint8_t* pixels, unsigned width, unsigned height, size_t stride, int shift) {
  Image out;
  out.width = scaled_dimension(width, shift);
  out.height = scaled_dimension(height, shift);
  out.stride = static_cast<size_t>(out.width) * 4;
  try {
    out.pixels.resize(out.stride * out.height);
  } catch (const std::bad_alloc&) {
    out.pixels.clear();
    return out;
  }
  if (shift == 1 && width % 2 == 0 && height % 2 == 0) {
    // The common case (a 2x screen): a plain 2x2 average, kept simple enough to vectorise.
    for (unsigned oy = 0; oy < out.height; ++oy) {
      const uint8_t* a = pixels + static_cast<size_t>(2 * oy) * stride;
      const uint8_t* b = a + stride;
      uint8_t* dst = out.pixels.data() + oy * out.stride;
      for (unsigned ox = 0; ox < out.width; ++ox, a += 8, b += 8, dst += 4) {
        for (int c = 0; c < 3; ++c)
          dst[c] = static_cast<uint8_t>((a[c] + a[c + 4] + b[c] + b[c + 4] + 2) >> 2);
        dst[3] = 0xff;
      }
    }
    return out;
  }
  const unsigned block = 1u << shift;
  for (unsigned oy = 0; oy < out.height; ++oy) {
    // A source narrower than one block (a 1-pixel-high capture) contributes the rows it has.
    unsigned y0 = oy * block, y1 = std::min(height, y0 + block);
    uint8_t* dst = out.pixels.data() + oy * out.stride;
    for (unsigned ox = 0; ox < out.width; ++ox) {
      unsigned x0 = ox * block, x1 = std::min(width, x0 + block);
      uint32_t sum[3] = {0, 0, 0};
      uint32_t count = 0;
      for (unsigned y = y0; y < y1; ++y) {
        const uint8_t* src = pixels + y * stride + static_cast<size_t>(x0) * 4;
        for (unsigned x = x0; x < x1; ++x, src += 4) {
          sum[0] += src[0];
          sum[1] += src[1];
          sum[2] += src[2];
        }
        count += x1 - x0;
      }
      if (count == 0) count = 1;
      dst[0] = static_cast<uint8_t>((sum[0] + count / 2) / count);
      dst[1] = static_cast<uint8_t>((sum[1] + count / 2) / count);
      dst[2] = static_cast<uint8_t>((sum[2] + count / 2) / count);
      dst[3] = 0xff;
      dst += 4;
    }
  }
  return out;
}

core::Expected<std::string> encode_jpeg(const uint8_t* pixels, unsigned width, unsigned height,
                                        size_t stride) {
  // One encoder per thread, kept for the thread's life: screenshots run on the actions' thread,
  // which the start-up preparation warms, so the first real one finds the encoder ready.
  struct Encoder {
    tjhandle handle = tjInitCompress();
    ~Encoder() {
      if (handle) tjDestroy(handle);
    }
  };
  thread_local Encoder encoder;
  tjhandle handle = encoder.handle;
  if (!handle) return core::fail(core::ErrorCode::internal, "Failed to create JPEG encoder");
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  int rc =
      tjCompress2(handle, pixels, static_cast<int>(width), static_cast<int>(stride), static_cast<int>(height),
                  TJPF_BGRX, &jpeg, &size, TJSAMP_420, kJpegQuality, TJFLAG_FASTDCT);
  core::Expected<std::string> out = core::fail(core::ErrorCode::internal, "JPEG encoding failed");
  if (rc == 0 && jpeg) out = std::string(reinterpret_cast<char*>(jpeg), size);
  if (jpeg) tjFree(jpeg);
  return out;
}

std::string base64(const std::string& bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.resize((bytes.size() + 2) / 3 * 4);
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t n = bytes.size(), o = 0, i = 0;
  for (; i + 2 < n; i += 3) {
    uint32_t v = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
    out[o++] = kAlphabet[v >> 18];
    out[o++] = kAlphabet[(v >> 12) & 63];
    out[o++] = kAlphabet[(v >> 6) & 63];
    out[o++] = kAlphabet[v & 63];
  }
  if (i < n) {
    uint32_t v = in[i] << 16;
    if (i + 1 < n) v |= in[i + 1] << 8;
    out[o++] = kAlphabet[v >> 18];
    out[o++] = kAlphabet[(v >> 12) & 63];
    out[o++] = i + 1 < n ? kAlphabet[(v >> 6) & 63] : '=';
    out[o++] = '=';
  }
  return out;
}

}  // namespace cua_actions
