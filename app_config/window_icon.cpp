// The default window icon, linked in as the PNG file itself.
#include <span>

#include "app_config.hpp"

// The end label directly follows the included bytes, so the distance between the two labels is the
// file's size. ".previous" returns to the section that was active before, so later code does not
// land in .rodata.
__asm__(
    ".section .rodata\n.balign 16\n.global halvon_window_icon_png\n.hidden halvon_window_icon_png\n"
    "halvon_window_icon_png:\n.incbin \"" HALVON_WINDOW_ICON
    "\"\n"
    ".global halvon_window_icon_png_end\n.hidden halvon_window_icon_png_end\nhalvon_window_icon_png_end:\n"
    ".previous\n");
extern "C" const unsigned char halvon_window_icon_png[];
extern "C" const unsigned char halvon_window_icon_png_end[];

namespace app_config {

std::span<const unsigned char> window_icon_png() {
  return {halvon_window_icon_png,
          static_cast<std::size_t>(halvon_window_icon_png_end - halvon_window_icon_png)};
}

}  // namespace app_config
