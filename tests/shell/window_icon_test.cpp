// The window's icon is handed to the window manager at the sizes it draws, scaled from the
// embedded 640-pixel icon: not the full image, whose first show cost the window 50 to 70 ms and
// whose pixels the program kept for ever.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "app_config.hpp"
#include "shell/builtins.hpp"

namespace {

// The mean of each channel over an image, weighted by nothing: what survives any fair scaling.
std::array<double, 4> mean_rgba(GdkPixbuf* image) {
  const int w = gdk_pixbuf_get_width(image), h = gdk_pixbuf_get_height(image);
  const int stride = gdk_pixbuf_get_rowstride(image), channels = gdk_pixbuf_get_n_channels(image);
  const guchar* pixels = gdk_pixbuf_read_pixels(image);
  std::array<double, 4> sum{};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 4; ++c) sum[c] += c < channels ? pixels[y * stride + x * channels + c] : 255;
  for (double& v : sum) v /= static_cast<double>(w) * h;
  return sum;
}

TEST(WindowIcon, the_embedded_icon_is_offered_at_the_sizes_window_managers_draw) {
  auto png = app_config::window_icon_png();
  GList* icons = shell::window_icons(png);
  ASSERT_NE(icons, nullptr);

  std::vector<int> sides;
  for (GList* l = icons; l; l = l->next) {
    auto* image = GDK_PIXBUF(l->data);
    EXPECT_EQ(gdk_pixbuf_get_width(image), gdk_pixbuf_get_height(image));
    EXPECT_TRUE(gdk_pixbuf_get_has_alpha(image));
    sides.push_back(gdk_pixbuf_get_width(image));
  }
  EXPECT_EQ(sides, (std::vector<int>{16, 32, 48, 64, 128}));

  // The largest is the icon itself made smaller, not a blank or another picture.
  g_autoptr(GdkPixbufLoader) loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  ASSERT_TRUE(gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr));
  ASSERT_TRUE(gdk_pixbuf_loader_close(loader, nullptr));
  GdkPixbuf* full = gdk_pixbuf_loader_get_pixbuf(loader);
  ASSERT_EQ(gdk_pixbuf_get_width(full), 640);
  auto want = mean_rgba(full), got = mean_rgba(GDK_PIXBUF(g_list_last(icons)->data));
  for (int c = 0; c < 4; ++c) EXPECT_NEAR(got[c], want[c], 3.0) << "channel " << c;

  g_list_free_full(icons, g_object_unref);
}

TEST(WindowIcon, no_icon_comes_of_an_empty_image_or_one_that_is_no_png) {
  const std::vector<unsigned char> not_png = {'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'};
  EXPECT_EQ(shell::window_icons({}), nullptr);
  EXPECT_EQ(shell::window_icons(not_png), nullptr);
}

}  // namespace
