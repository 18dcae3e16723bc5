// The application handle of the windowed program: events into the page, exit, activation.
#include <gtk/gtk.h>

#include "core/guarded.hpp"
#include "shell_state.hpp"

namespace shell {

namespace {

// Bursts of events (an engine streaming tokens, a flood from a worker) are pushed at most once
// per this interval, so thousands of events become a handful of script evaluations; a lone event
// after a quiet spell goes out on the next main-loop turn.
constexpr gint64 kMinFlushIntervalUs = 4000;

}  // namespace

void GtkAppHandle::emit(std::string_view event, const nlohmann::ordered_json& payload) {
  push(core::event_item(event,
                        payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)));
}

void GtkAppHandle::emit_dumped(std::string_view event, std::string_view payload_text) {
  push(core::event_item(event, payload_text));
}

void GtkAppHandle::push(const std::string& item) {
  gint64 wait_us = 0;
  {
    std::lock_guard lock(mutex_);
    pending_.add(item);
    if (flush_scheduled_) return;
    flush_scheduled_ = true;
    gint64 since = g_get_monotonic_time() - last_flush_us_;
    if (since < kMinFlushIntervalUs) wait_us = kMinFlushIntervalUs - since;
  }
  GSource* source =
      wait_us > 0 ? g_timeout_source_new(static_cast<guint>((wait_us + 999) / 1000)) : g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer self) -> gboolean {
        core::guarded("pushing events to the page",
                      [self] { static_cast<GtkAppHandle*>(self)->flush_events(); });
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

void GtkAppHandle::flush_events() {
  core::assert_main_thread();
  std::vector<std::string> pushes;
  {
    std::lock_guard lock(mutex_);
    pushes = pending_.take();
    flush_scheduled_ = false;
    last_flush_us_ = g_get_monotonic_time();
  }
  Shell& s = shell();
  // The pushes go out one after another on this thread, so the page sees the events in order.
  // Each goes to the bridge's module in the web process (see kEventsMessage), which checks the
  // page's origin again and hands the list to the page.
  for (const auto& items : pushes) {
    std::string list = delivery_list(items);
    for (auto& win : s.windows) {
      // Events are for the program's own pages only, never for whatever a view was navigated to.
      if (!s.is_own_origin(webkit_web_view_get_uri(win->view))) continue;
      webkit_web_view_send_message_to_page(
          win->view, webkit_user_message_new(kEventsMessage, g_variant_new_bytestring(list.c_str())), nullptr,
          nullptr, nullptr);
    }
  }
}

void GtkAppHandle::request_exit(int code) {
  on_main([code] { quit(code); });
}

void GtkAppHandle::activate_main_window() {
  on_main([] {
    if (WebWindow* win = shell().main_window()) {
      gtk_window_present(GTK_WINDOW(win->window));
      gtk_widget_grab_focus(GTK_WIDGET(win->view));
    }
  });
}

}  // namespace shell
