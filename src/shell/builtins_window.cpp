// Window control for the page: dragging, minimise and maximise, size, theme, monitors.
#include <gtk/gtk.h>

#include <algorithm>
#include <tuple>

#include "builtins.hpp"

namespace shell {
namespace {

GtkWindow* gtk_win(WebWindow& w) { return GTK_WINDOW(w.window); }

// WebKit refreshes a tooltip only when the pointer moves, so one shown over a button the page has
// just removed (sign-out, the sign-in screen's resize) would stay on screen, over whatever is there
// now. When the page resizes or moves the window, the pointer no longer rests where it did: drop the
// tooltip. The next hover shows tooltips again. The page draws its own tooltips and the view's are
// stopped (window.cpp); this stays so that none can outlive its button either way.
void drop_tooltip(WebWindow& w) { gtk_widget_set_tooltip_text(GTK_WIDGET(w.view), nullptr); }

GdkWindowState window_state(WebWindow& w) {
  GdkWindow* gdk = gtk_widget_get_window(w.window);
  return gdk ? gdk_window_get_state(gdk) : static_cast<GdkWindowState>(0);
}

json monitor_json(GdkMonitor* monitor) {
  if (!monitor) return nullptr;
  GdkRectangle geometry, workarea;
  gdk_monitor_get_geometry(monitor, &geometry);
  gdk_monitor_get_workarea(monitor, &workarea);
  int scale = gdk_monitor_get_scale_factor(monitor);
  const char* model = gdk_monitor_get_model(monitor);
  return {{"name", model ? json(model) : json(nullptr)},
          {"size", {{"width", geometry.width * scale}, {"height", geometry.height * scale}}},
          {"position", {{"x", geometry.x * scale}, {"y", geometry.y * scale}}},
          {"workArea",
           {{"position", {{"x", workarea.x * scale}, {"y", workarea.y * scale}}},
            {"size", {{"width", workarea.width * scale}, {"height", workarea.height * scale}}}}},
          {"scaleFactor", scale}};
}

// The page's size in physical pixels.
json view_size(WebWindow& w) {
  int scale = gtk_widget_get_scale_factor(w.window);
  return {{"width", gtk_widget_get_allocated_width(GTK_WIDGET(w.view)) * scale},
          {"height", gtk_widget_get_allocated_height(GTK_WIDGET(w.view)) * scale}};
}

GdkMonitor* window_monitor(WebWindow& w) {
  GdkWindow* gdk = gtk_widget_get_window(w.window);
  GdkDisplay* display = gtk_widget_get_display(w.window);
  return gdk ? gdk_display_get_monitor_at_window(display, gdk) : gdk_display_get_primary_monitor(display);
}

// Sizes come as {width, height}, or wrapped as {"Logical": {...}} / {"Physical": {...}}.
core::Expected<std::pair<int, int>> size_arg(WebWindow& w, const json& args, std::string_view cmd) {
  HALVON_TRY(value, core::args::required<json>(args, "value", cmd));
  double divisor = 1;
  if (value.is_object() && value.contains("Physical")) {
    value = value["Physical"];
    divisor = gtk_widget_get_scale_factor(w.window);
  } else if (value.is_object() && value.contains("Logical")) {
    value = value["Logical"];
  }
  HALVON_TRY(width, core::args::required<double>(value, "width", cmd));
  HALVON_TRY(height, core::args::required<double>(value, "height", cmd));
  if (!(width >= 1 && height >= 1 && width <= 100000 && height <= 100000))
    return std::unexpected(core::args::arg_error(cmd, "value", "size out of range"));
  return bounded_window_size(width / divisor, height / divisor, gtk_widget_get_scale_factor(w.window));
}

// A window manager may answer a resize with another size and keep it: openbox, handed a new
// minimum while the resize is still on its way, grows the old size to that minimum, and GTK, which
// already asked for the size the page wants, does not ask again. So when the window reports a new
// size that is not the one asked for, it is asked for again, straight from GDK (gtk_window_resize
// would see nothing new to ask). A few times at most: a window manager that will not give that size
// (a screen too small) or a user dragging the edge meanwhile is never fought.
constexpr int kAskAgainAtMost = 3;

}  // namespace

std::pair<int, int> bounded_window_size(double width, double height, int scale) {
  const double most = static_cast<double>(kMaxWindowSide) / std::max(scale, 1);
  auto side = [most](double v) { return static_cast<int>(std::clamp(v, 1.0, most)); };
  return {side(width), side(height)};
}

void window_configured(WebWindow& w, int width, int height) {
  w.pending_size.reset();
  const std::pair<int, int> now{width, height};
  const bool changed = now != w.configured_size;
  w.configured_size = now;
  if (!w.asked_size || now == *w.asked_size) {
    w.asked_size.reset();
    return;
  }
  // A move reports the size the window still has while the resize is on its way.
  if (!changed) return;
  GdkWindow* gdk = gtk_widget_get_window(w.window);
  const auto held = GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_TILED;
  if (!gdk || (window_state(w) & held) || w.asked_again >= kAskAgainAtMost) {
    w.asked_size.reset();
    return;
  }
  ++w.asked_again;
  gdk_window_resize(gdk, w.asked_size->first, w.asked_size->second);
}

void add_window_builtins(BuiltinTable& t) {
  const std::string p = "plugin:window|";
  auto null_after = [](auto action) {
    return [action](WebWindow& w, const json&, std::string_view) -> core::Result {
      action(w);
      return nullptr;
    };
  };
  auto query = [](auto getter) {
    return [getter](WebWindow& w, const json&, std::string_view) -> core::Result { return json(getter(w)); };
  };

  t.add(p + "start_dragging", null_after([](WebWindow& w) {
          // The window manager takes over the pointer from the press the page reported.
          gtk_window_begin_move_drag(gtk_win(w), w.press_button ? w.press_button : GDK_BUTTON_PRIMARY,
                                     static_cast<int>(w.press_x_root), static_cast<int>(w.press_y_root),
                                     w.press_time ? w.press_time : GDK_CURRENT_TIME);
        }));
  t.add(p + "minimize", null_after([](WebWindow& w) { gtk_window_iconify(gtk_win(w)); }));
  t.add(p + "unminimize", null_after([](WebWindow& w) { gtk_window_deiconify(gtk_win(w)); }));
  t.add(p + "show", null_after([](WebWindow& w) {
          gtk_widget_show(w.window);
          gtk_window_present(gtk_win(w));
        }));
  t.add(p + "set_focus", null_after([](WebWindow& w) {
          gtk_window_present(gtk_win(w));
          gtk_widget_grab_focus(GTK_WIDGET(w.view));
        }));
  t.add(p + "internal_toggle_maximize", null_after([](WebWindow& w) {
          if (!gtk_window_get_resizable(gtk_win(w))) return;
          if (gtk_window_is_maximized(gtk_win(w)))
            gtk_window_unmaximize(gtk_win(w));
          else
            gtk_window_maximize(gtk_win(w));
        }));
  t.add(p + "center", null_after([](WebWindow& w) {
          GdkRectangle area;
          gdk_monitor_get_workarea(window_monitor(w), &area);
          int width, height;
          gtk_window_get_size(gtk_win(w), &width, &height);
          if (w.pending_size) std::tie(width, height) = *w.pending_size;
          gtk_window_move(gtk_win(w), area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
          drop_tooltip(w);
        }));
  t.add(p + "set_size", [](WebWindow& w, const json& args, std::string_view cmd) -> core::Result {
    HALVON_TRY(size, size_arg(w, args, cmd));
    gtk_window_resize(gtk_win(w), size.first, size.second);
    w.pending_size = size;
    w.asked_size = size;
    w.asked_again = 0;
    drop_tooltip(w);
    return nullptr;
  });
  t.add(p + "set_min_size", [](WebWindow& w, const json& args, std::string_view cmd) -> core::Result {
    GdkGeometry hints{};
    if (args.contains("value") && !args["value"].is_null()) {
      HALVON_TRY(size, size_arg(w, args, cmd));
      hints.min_width = size.first;
      hints.min_height = size.second;
    }
    gtk_window_set_geometry_hints(gtk_win(w), nullptr, &hints, GDK_HINT_MIN_SIZE);
    return nullptr;
  });
  t.add(p + "set_theme", [](WebWindow&, const json& args, std::string_view cmd) -> core::Result {
    json theme = args.value("value", json());
    if (!theme.is_null() && theme != "light" && theme != "dark")
      return std::unexpected(core::args::arg_error(
          cmd, "value", "unknown variant " + theme.dump() + ", expected `light` or `dark`"));
    // Follow the system again when the page clears its choice.
    static const bool system_dark = prefers_dark();
    bool dark = theme.is_null() ? system_dark : theme == "dark";
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark, nullptr);
    return nullptr;
  });
  t.add(p + "theme", query([](WebWindow&) { return prefers_dark() ? "dark" : "light"; }));

  t.add(p + "is_maximized", query([](WebWindow& w) { return bool(gtk_window_is_maximized(gtk_win(w))); }));
  t.add(p + "is_minimized",
        query([](WebWindow& w) { return bool(window_state(w) & GDK_WINDOW_STATE_ICONIFIED); }));
  t.add(p + "is_fullscreen",
        query([](WebWindow& w) { return bool(window_state(w) & GDK_WINDOW_STATE_FULLSCREEN); }));
  t.add(p + "is_focused", query([](WebWindow& w) { return bool(gtk_window_is_active(gtk_win(w))); }));
  t.add(p + "is_decorated", query([](WebWindow& w) { return bool(gtk_window_get_decorated(gtk_win(w))); }));
  t.add(p + "is_resizable", query([](WebWindow& w) { return bool(gtk_window_get_resizable(gtk_win(w))); }));
  t.add(p + "is_maximizable", query([](WebWindow& w) { return bool(gtk_window_get_resizable(gtk_win(w))); }));
  t.add(p + "is_minimizable", query([](WebWindow&) { return true; }));
  t.add(p + "is_closable", query([](WebWindow& w) { return bool(gtk_window_get_deletable(gtk_win(w))); }));
  t.add(p + "is_visible", query([](WebWindow& w) { return bool(gtk_widget_get_visible(w.window)); }));
  t.add(p + "is_enabled", query([](WebWindow& w) { return bool(gtk_widget_get_sensitive(w.window)); }));
  t.add(p + "is_always_on_top",
        query([](WebWindow& w) { return bool(window_state(w) & GDK_WINDOW_STATE_ABOVE); }));
  t.add(p + "title", query([](WebWindow& w) { return std::string(gtk_window_get_title(gtk_win(w)) ?: ""); }));
  t.add(p + "scale_factor", query([](WebWindow& w) { return gtk_widget_get_scale_factor(w.window); }));
  t.add(p + "activity_name", query([](WebWindow&) { return json(nullptr); }));
  t.add(p + "scene_identifier", query([](WebWindow&) { return json(nullptr); }));
  t.add(p + "inner_size", query(view_size));
  t.add(p + "outer_size", query([](WebWindow& w) {
          GdkRectangle frame{};
          if (GdkWindow* gdk = gtk_widget_get_window(w.window)) gdk_window_get_frame_extents(gdk, &frame);
          int scale = gtk_widget_get_scale_factor(w.window);
          return json{{"width", frame.width * scale}, {"height", frame.height * scale}};
        }));
  t.add(p + "inner_position", query([](WebWindow& w) {
          int x = 0, y = 0;
          if (GdkWindow* gdk = gtk_widget_get_window(w.window)) gdk_window_get_origin(gdk, &x, &y);
          int scale = gtk_widget_get_scale_factor(w.window);
          return json{{"x", x * scale}, {"y", y * scale}};
        }));
  t.add(p + "outer_position", query([](WebWindow& w) {
          GdkRectangle frame{};
          if (GdkWindow* gdk = gtk_widget_get_window(w.window)) gdk_window_get_frame_extents(gdk, &frame);
          int scale = gtk_widget_get_scale_factor(w.window);
          return json{{"x", frame.x * scale}, {"y", frame.y * scale}};
        }));
  t.add(p + "current_monitor", query([](WebWindow& w) { return monitor_json(window_monitor(w)); }));
  t.add(p + "primary_monitor", query([](WebWindow& w) {
          GdkDisplay* d = gtk_widget_get_display(w.window);
          GdkMonitor* m = gdk_display_get_primary_monitor(d);
          return monitor_json(m ? m : gdk_display_get_monitor(d, 0));
        }));
  t.add(p + "available_monitors", query([](WebWindow& w) {
          GdkDisplay* d = gtk_widget_get_display(w.window);
          json list = json::array();
          for (int i = 0; i < gdk_display_get_n_monitors(d); ++i)
            list.push_back(monitor_json(gdk_display_get_monitor(d, i)));
          return list;
        }));
  t.add(p + "monitor_from_point", [](WebWindow& w, const json& args, std::string_view cmd) -> core::Result {
    HALVON_TRY(x, core::args::required<double>(args, "x", cmd));
    HALVON_TRY(y, core::args::required<double>(args, "y", cmd));
    int scale = gtk_widget_get_scale_factor(w.window);
    return monitor_json(gdk_display_get_monitor_at_point(
        gtk_widget_get_display(w.window), static_cast<int>(x / scale), static_cast<int>(y / scale)));
  });
  t.add(p + "cursor_position", query([](WebWindow& w) {
          GdkDisplay* display = gtk_widget_get_display(w.window);
          GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
          int x = 0, y = 0;
          gdk_device_get_position(pointer, nullptr, &x, &y);
          int scale = gtk_widget_get_scale_factor(w.window);
          return json{{"x", x * scale}, {"y", y * scale}};
        }));
  t.add(p + "get_all_windows", query([](WebWindow&) {
          json labels = json::array();
          for (auto& win : shell().windows) labels.push_back(win->label);
          return labels;
        }));

  const std::string wv = "plugin:webview|";
  t.add(wv + "get_all_webviews", query([](WebWindow&) {
          json list = json::array();
          for (auto& win : shell().windows)
            list.push_back({{"label", win->label}, {"windowLabel", win->label}});
          return list;
        }));
  t.add(wv + "webview_position", query([](WebWindow&) { return json{{"x", 0}, {"y", 0}}; }));
  t.add(wv + "webview_size", query(view_size));
  // Developer tools are off in this build; the toggle changes nothing.
  t.add(wv + "internal_toggle_devtools", query([](WebWindow&) { return json(nullptr); }));
}

}  // namespace shell
