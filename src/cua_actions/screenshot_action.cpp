#include "actions.hpp"
#include "screenshot.hpp"
#include "x11/capture.hpp"
#include "x11/connection.hpp"

namespace cua_actions {

json handle_screenshot(const json& params) {
  static const std::string kCaptureFailed =
      "Screenshot failed — check Screen Recording permission in System Settings → Privacy & Security";
  // The whole screenshot (display list, capture, scaling, JPEG) is one job of the capture thread,
  // which keeps the connection, the shared image, the encoder and the scaled picture's memory
  // from one screenshot to the next.
  json answer;
  bool ran = x11::on_capture_thread([&](x11::CaptureSession& session) {
    answer = error_result(kCaptureFailed);
    std::vector<DisplayInfo> displays = current_displays(session.display());
    if (displays.empty()) return;
    const auto& display = selected_display(params, displays);
    // The answer is built while the pixels are borrowed from the capture buffer, so the full-size
    // picture is never copied.
    session.capture(static_cast<int>(display.x), static_cast<int>(display.y), display.pixels_wide,
                    display.pixels_high,
                    [&](const uint8_t* pixels, unsigned width, unsigned height, size_t stride) {
                      int shift = screenshot_shift(width, height);
                      thread_local Image scaled;
                      if (shift > 0) {
                        if (!downscale_into(pixels, width, height, stride, shift, scaled)) {
                          answer = error_result("Failed to create bitmap context for downscaling");
                          return;
                        }
                        pixels = scaled.pixels.data();
                        width = scaled.width;
                        height = scaled.height;
                        stride = scaled.stride;
                      }
                      auto url = jpeg_data_url(pixels, width, height, stride);
                      if (!url) {
                        answer = error_result(url.error().message);
                        return;
                      }
                      json data = json::object();
                      data["height"] = height;
                      data["image"] = std::move(*url);
                      data["width"] = width;
                      answer = ok_result(std::move(data));
                    });
  });
  if (!ran) return error_result(kCaptureFailed);
  return answer;
}

}  // namespace cua_actions
