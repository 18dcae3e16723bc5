// The web windows: the main window and, under automation, the views a WebDriver asks for. Each
// view gets the bridge, the link policy, file drops and the press record for window dragging.
#include <gtk/gtk.h>

#include <future>
#include <system_error>

#include "builtins.hpp"
#include "core/guarded.hpp"
#include "file_drop.hpp"
#include "logging/logging.hpp"
#include "shell_state.hpp"
#include "web_process.hpp"

namespace shell {
namespace {

gboolean decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) return FALSE;
  auto* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // No page opens a window of its own; a link the user clicked to the web or a mail/phone address
  // goes to the default application instead.
  if (uri && webkit_navigation_action_is_user_gesture(action) && is_openable_url(uri))
    open_default_for_uri(uri, [link = std::string(uri)](core::Expected<void> opened) {
      if (!opened) g_warning("%s", link_open_warning(link, opened.error().message).c_str());
    });
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// A new window that could not be decided on is refused, as every other one is.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer) {
  constexpr gboolean kFailed = -1;
  gboolean handled = core::guarded(
      "deciding on a navigation", [&] { return decide_policy(decision, type); }, kFailed);
  if (handled != kFailed) return handled;
  if (type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* win = static_cast<WebWindow*>(data);
  if (event->type == GDK_BUTTON_PRESS && event->button == GDK_BUTTON_PRIMARY) {
    win->press_button = static_cast<int>(event->button);
    win->press_x_root = event->x_root;
    win->press_y_root = event->y_root;
    win->press_time = event->time;
  }
  return FALSE;
}

// The first load of the program's own page, finished or failed, lets the deferred start-up work
// go. A WebDriver's views first load "about:blank", which is done long before the page has drawn
// anything; such loads do not count.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  Shell& s = shell();
  const char* uri = webkit_web_view_get_uri(view);
  if (s.first_load_done || !s.is_own_origin(uri)) return;
  s.first_load_done = true;
  logging::log_with_level(
      logging::kInfo, "desktop-app", "shell.first_load",
      std::string("The page ") + uri + " finished its first load; deferred start-up work begins");
  core::guarded("the work after the first page load", [&s] {
    if (s.callbacks && s.callbacks->after_first_load) s.callbacks->after_first_load(s.app);
  });
}

void on_view_close(WebKitWebView* view, gpointer) {
  core::guarded("closing a view", [&] {
    if (WebWindow* win = shell().find(view)) gtk_widget_destroy(win->window);
  });
}

const char* termination_reason(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "exceeded memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return "terminated by API";
  }
  return "unknown";
}

// The page's web process ended (a crash in a driver, the memory limit): the view is left blank and
// takes no input. The engine, its conversations and the native state live in this process, so
// loading the page again brings the window back with the session as it was; the page is opened
// with a mark that makes it tell the user. A process that dies on every load is not restarted
// without end: past the limit the user is told in a native dialog.
void web_process_terminated(WebWindow& win, WebKitWebProcessTerminationReason reason) {
  Shell& s = shell();
  if (s.exiting) return;
  const char* why = termination_reason(reason);
  ++win.web_process_reloads;
  const bool reload = win.web_process_reloads <= kMaxWebProcessReloads;
  logging::log_with_level(logging::kError, "desktop-app", "shell.web_process.terminated",
                          std::string("The page's web process ended (") + why + ") in window \"" + win.label +
                              "\"; " + (reload ? "reloading the page" : "not reloading again"));
  if (reload) {
    std::string url = recovered_page_url(s.origin + s.context->main_window.url);
    webkit_web_view_load_uri(win.view, url.c_str());
    return;
  }
  GtkWidget* dialog =
      gtk_message_dialog_new(GTK_WINDOW(win.window), GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_ERROR,
                             GTK_BUTTONS_CLOSE, "The window keeps failing to draw. Restart Halvon.");
  g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show(dialog);
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  core::guarded("recovering from the page's web process ending",
                [&] { web_process_terminated(*static_cast<WebWindow*>(data), reason); });
}

void forget_window(GtkWidget* widget) {
  Shell& s = shell();
  bool was_main = false;
  std::erase_if(s.windows, [&](const std::unique_ptr<WebWindow>& w) {
    if (w->window != widget) return false;
    if (w->leave_source) g_source_remove(w->leave_source);
    // The view and its content manager may outlive this record by a moment.
    g_signal_handlers_disconnect_by_data(w->content_manager, w.get());
    g_signal_handlers_disconnect_by_data(w->view, w.get());
    was_main = w->label == s.context->main_window.label;
    return true;
  });
  if (was_main) s.app.set_main_exists(false);
  if (s.windows.empty()) quit(s.exit_code);
}

// The window took a size (the one asked for, or one the window manager chose instead).
// The page draws its own tooltips from the `title` attributes, placed so that they cover no button.
// WebKit would show the same text again as a GTK tooltip below the pointer; the view's own handler
// runs last, so stopping the emission here keeps that one from ever showing.
gboolean on_query_tooltip(GtkWidget* view, gint, gint, gboolean, GtkTooltip*, gpointer) {
  g_signal_stop_emission_by_name(view, "query-tooltip");
  return FALSE;
}

gboolean on_window_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
  window_configured(*static_cast<WebWindow*>(data), event->width, event->height);
  return FALSE;
}

void on_window_destroy(GtkWidget* widget, gpointer) {
  core::guarded("closing a window", [&] { forget_window(widget); });
}

// The page's own background (ui/app/styles.css, --bg): the window and the view show it from the
// first frame, so start-up shows an empty frame of the right colour, never black or grey.
constexpr GdkRGBA kLightBackground{1.0, 1.0, 1.0, 1.0};
constexpr GdkRGBA kDarkBackground{10 / 255.0, 10 / 255.0, 10 / 255.0, 1.0};

void paint_background(GtkWidget* window, WebKitWebView* view) {
  const GdkRGBA& bg = prefers_dark() ? kDarkBackground : kLightBackground;
  webkit_web_view_set_background_color(view, &bg);
  static GtkCssProvider* provider = gtk_css_provider_new();  // kept for the program's life
  g_autofree char* css = g_strdup_printf("window.halvon-window { background-color: rgb(%d,%d,%d); }",
                                         static_cast<int>(bg.red * 255), static_cast<int>(bg.green * 255),
                                         static_cast<int>(bg.blue * 255));
  gtk_css_provider_load_from_data(provider, css, -1, nullptr);
  GtkStyleContext* style = gtk_widget_get_style_context(window);
  gtk_style_context_add_class(style, "halvon-window");
  gtk_style_context_add_provider(style, GTK_STYLE_PROVIDER(provider),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

std::future<GList*>& icon_job() {
  static std::future<GList*> job;
  return job;
}

// Made once, for the program's life: by the thread `prepare_window_icons` started, else here.
GList* window_icon_list() {
  static GList* icons = [] {
    if (std::future<GList*>& job = icon_job(); job.valid()) return job.get();
    return window_icons(shell().context->window_icon_png);
  }();
  return icons;
}

void configure_window(GtkWindow* window, const app_config::WindowConfig& config) {
  GList* icons = window_icon_list();
  if (icons) gtk_window_set_icon_list(window, icons);
  gtk_window_set_title(window, config.title.c_str());
  gtk_window_set_default_size(window, config.width, config.height);
  GdkGeometry hints{};
  hints.min_width = config.min_width;
  hints.min_height = config.min_height;
  gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(window, config.resizable);
  gtk_window_set_decorated(window, config.decorations);
  gtk_window_set_role(window, config.label.c_str());
}

}  // namespace

GList* window_icons(std::span<const unsigned char> png) {
  if (png.empty()) return nullptr;
  g_autoptr(GdkPixbufLoader) loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader || !gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr) ||
      !gdk_pixbuf_loader_close(loader, nullptr))
    return nullptr;
  GdkPixbuf* full = gdk_pixbuf_loader_get_pixbuf(loader);
  if (!full) return nullptr;
  // The icon is drawn at 640 pixels a side. Handed over as it is, the window's first show sends
  // the X server some 3 MB of icon (50 to 70 ms on the main thread, before the page's first
  // request) and the program keeps its 1.6 MB of pixels for ever; window managers draw window
  // icons at 16 to 128 pixels and pick the nearest size from a list.
  GList* list = nullptr;
  for (int side : kWindowIconSides) {
    GdkPixbuf* scaled = gdk_pixbuf_scale_simple(full, side, side, GDK_INTERP_BILINEAR);
    if (scaled) list = g_list_append(list, scaled);
  }
  return list;
}

void prepare_window_icons(std::span<const unsigned char> png) {
  core::assert_main_thread();
  if (icon_job().valid() || png.empty()) return;
  try {
    icon_job() = std::async(std::launch::async, window_icons, png);
  } catch (const std::system_error&) {
    // No thread to spare: the first window makes them itself.
  }
}

bool prefers_dark() {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return false;
  gboolean dark = FALSE;
  g_autofree char* theme = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, "gtk-theme-name", &theme, nullptr);
  return dark || (theme && g_str_has_suffix(theme, "-dark"));
}

WebWindow& create_web_window(const std::string& label, bool controlled_by_automation) {
  core::assert_main_thread();
  Shell& s = shell();
  const auto& config = s.context->main_window;
  auto owned = std::make_unique<WebWindow>();
  WebWindow& win = *owned;
  win.label = label;

  g_autoptr(WebKitUserContentManager) manager = webkit_user_content_manager_new();
  attach_bridge(win, manager);
  win.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", s.web_context,
                                          "user-content-manager", manager, "is-controlled-by-automation",
                                          controlled_by_automation, nullptr));
  listen_for_calls(win);

  WebKitSettings* settings = webkit_web_view_get_settings(win.view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  static const bool software_gl = only_software_gl("/dev/dri", g_getenv("LIBGL_ALWAYS_SOFTWARE"));
  if (software_gl)
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  win.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  configure_window(GTK_WINDOW(win.window), config);
  gtk_container_add(GTK_CONTAINER(win.window), GTK_WIDGET(win.view));
  paint_background(win.window, win.view);

  g_signal_connect(win.view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(win.view, "close", G_CALLBACK(on_view_close), nullptr);
  if (!s.first_load_done) g_signal_connect(win.view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  g_signal_connect(win.view, "button-press-event", G_CALLBACK(on_button_press), &win);
  g_signal_connect(win.view, "query-tooltip", G_CALLBACK(on_query_tooltip), nullptr);
  g_signal_connect(win.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &win);
  // Before GTK's own handler, which stops the signal for a configure it does not act on.
  g_signal_connect(win.window, "configure-event", G_CALLBACK(on_window_configure), &win);
  g_signal_connect(win.window, "destroy", G_CALLBACK(on_window_destroy), nullptr);
  if (config.drag_drop_enabled) attach_file_drop(win);

  s.windows.push_back(std::move(owned));
  s.any_window_existed = true;
  if (label == config.label) s.app.set_main_exists(true);

  std::string url = s.origin + config.url;
  webkit_web_view_load_uri(win.view, url.c_str());
  gtk_widget_show_all(win.window);
  gtk_widget_grab_focus(GTK_WIDGET(win.view));
  return win;
}

}  // namespace shell
