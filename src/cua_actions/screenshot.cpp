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
  downscale_into(pixels, width, height, stride, shift, out);
  return out;
}

bool downscale_into(const uint8_t* pixels, unsigned width, unsigned height, size_t stride, int shift,
                    Image& out) {
  out.width = scaled_dimension(width, shift);
  out.height = scaled_dimension(height, shift);
  out.stride = static_cast<size_t>(out.width) * 4;
  try {
    out.pixels.resize(out.stride * out.height);
  } catch (const std::bad_alloc&) {
    out.pixels.clear();
    out.pixels.shrink_to_fit();
    return false;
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
    return true;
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
  return true;
}

namespace {

// One encoder per thread, kept for the thread's life with its output buffer: screenshots run on
// the capture thread, which the start-up preparation warms, so the first real one finds both
// ready and writes into memory that is already mapped.
class Encoder {
 public:
  ~Encoder() {
    if (buffer_) tjFree(buffer_);
    if (handle_) tjDestroy(handle_);
  }

  // The JPEG of a BGRX image, handed to `use` while it lives in the encoder's buffer.
  template <class Use>
  core::Expected<void> encode(const uint8_t* pixels, unsigned width, unsigned height, size_t stride,
                              Use&& use) {
    if (!handle_) return core::fail(core::ErrorCode::internal, "Failed to create JPEG encoder");
    // The worst case for these dimensions, so the encoder never has to grow the buffer itself.
    unsigned long need = tjBufSize(static_cast<int>(width), static_cast<int>(height), TJSAMP_420);
    if (need == static_cast<unsigned long>(-1))
      return core::fail(core::ErrorCode::internal, "JPEG encoding failed");
    if (need > capacity_) {
      if (buffer_) tjFree(buffer_);
      buffer_ = tjAlloc(static_cast<int>(need));
      capacity_ = buffer_ ? need : 0;
      if (!buffer_) return core::fail(core::ErrorCode::internal, "JPEG encoding failed");
    }
    unsigned long size = capacity_;
    int rc = tjCompress2(handle_, pixels, static_cast<int>(width), static_cast<int>(stride),
                         static_cast<int>(height), TJPF_BGRX, &buffer_, &size, TJSAMP_420, kJpegQuality,
                         TJFLAG_FASTDCT | TJFLAG_NOREALLOC);
    if (rc != 0) return core::fail(core::ErrorCode::internal, "JPEG encoding failed");
    use(buffer_, static_cast<size_t>(size));
    return {};
  }

 private:
  tjhandle handle_ = tjInitCompress();
  unsigned char* buffer_ = nullptr;
  unsigned long capacity_ = 0;
};

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

Encoder& thread_encoder() {
  thread_local Encoder encoder;
  return encoder;
}

}  // namespace

core::Expected<std::string> encode_jpeg(const uint8_t* pixels, unsigned width, unsigned height,
                                        size_t stride) {
  std::string out;
  auto done = thread_encoder().encode(
      pixels, width, height, stride,
      [&](const unsigned char* jpeg, size_t size) { out.assign(reinterpret_cast<const char*>(jpeg), size); });
  if (!done) return core::fail(done.error());
  return out;
}

core::Expected<std::string> jpeg_data_url(const uint8_t* pixels, unsigned width, unsigned height,
                                          size_t stride) {
  static constexpr std::string_view kPrefix = "data:image/jpeg;base64,";
  std::string out;
  auto done =
      thread_encoder().encode(pixels, width, height, stride, [&](const unsigned char* jpeg, size_t size) {
        out.reserve(kPrefix.size() + (size + 2) / 3 * 4);
        out.append(kPrefix);
        append_base64(out, jpeg, size);
      });
  if (!done) return core::fail(done.error());
  return out;
}

void append_base64(std::string& out, const unsigned char* in, size_t n) {
  size_t o = out.size(), i = 0;
  out.resize(o + (n + 2) / 3 * 4);
  char* dst = out.data();
  for (; i + 2 < n; i += 3) {
    uint32_t v = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
    dst[o++] = kAlphabet[v >> 18];
    dst[o++] = kAlphabet[(v >> 12) & 63];
    dst[o++] = kAlphabet[(v >> 6) & 63];
    dst[o++] = kAlphabet[v & 63];
  }
  if (i < n) {
    uint32_t v = in[i] << 16;
    if (i + 1 < n) v |= in[i + 1] << 8;
    dst[o++] = kAlphabet[v >> 18];
    dst[o++] = kAlphabet[(v >> 12) & 63];
    dst[o++] = i + 1 < n ? kAlphabet[(v >> 6) & 63] : '=';
    dst[o++] = '=';
  }
}

std::string base64(const std::string& bytes) {
  std::string out;
  append_base64(out, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  return out;
}

}  // namespace cua_actions
