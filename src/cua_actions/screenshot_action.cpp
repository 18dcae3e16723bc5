#include "actions.hpp"
#include "screenshot.hpp"
#include "x11/capture.hpp"
#include "x11/connection.hpp"

namespace cua_actions {

json handle_screenshot(const json& params) {
  static const std::string kCaptureFailed =
      "Screenshot failed — check Screen Recording permission in System Settings → Privacy & Security";
  std::vector<DisplayInfo> displays;
  x11::with_capture_display([&](Display* dpy) { displays = current_displays(dpy); });
  if (displays.empty()) return error_result(kCaptureFailed);
  const auto& display = selected_display(params, displays);

  // The answer is built while the pixels are borrowed from the capture buffer, so the full-size
  // picture is never copied.
  json answer;
  bool captured = x11::capture_rect(
      static_cast<int>(display.x), static_cast<int>(display.y), display.pixels_wide, display.pixels_high,
      [&](const uint8_t* pixels, unsigned width, unsigned height, size_t stride) {
        int shift = screenshot_shift(width, height);
        Image scaled;
        if (shift > 0) {
          scaled = downscale(pixels, width, height, stride, shift);
          if (scaled.pixels.empty()) {
            answer = error_result("Failed to create bitmap context for downscaling");
            return;
          }
          pixels = scaled.pixels.data();
          width = scaled.width;
          height = scaled.height;
          stride = scaled.stride;
        }
        auto jpeg = encode_jpeg(pixels, width, height, stride);
        if (!jpeg) {
          answer = error_result(jpeg.error().message);
          return;
        }
        answer = ok_result(
            {{"height", height}, {"image", "data:image/jpeg;base64," + base64(*jpeg)}, {"width", width}});
      });
  if (!captured) return error_result(kCaptureFailed);
  return answer;
}

}  // namespace cua_actions
