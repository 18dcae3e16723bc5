/*
 * Turns GTK's drag signals on a window's view into page events, using four fields of the window as
 * a small state machine. The first motion marks the drag as entered and requests the file list,
 * and the arrival of that list sends "enter"; later motions send "over" with the stored paths. A
 * drop requests the list again, and its arrival sends "drop", ends the GTK drag and resets the
 * state. A leave is held back in an idle callback, which a following motion or drop cancels.
 */
#include "file_drop.hpp"

#include <gtk/gtk.h>

#include "core/guarded.hpp"
#include "shell_state.hpp"

namespace shell {
namespace {

GdkAtom uri_list_atom() { return gdk_atom_intern_static_string("text/uri-list"); }

bool offers_files(GdkDragContext* context) {
  for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next)
    if (GDK_POINTER_TO_ATOM(t->data) == uri_list_atom()) return true;
  return false;
}

nlohmann::json drop_payload(const WebWindow& win, int x, int y) {
  return {{"paths", win.drag_paths}, {"position", {{"x", x}, {"y", y}}}};
}

void cancel_leave(WebWindow& win) {
  // Zero means that no idle callback is waiting. The callback zeroes the field itself when it
  // runs, so an id whose source is already gone is not removed here.
  if (win.leave_source) g_source_remove(win.leave_source);
  win.leave_source = 0;
}

gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                        gpointer data) {
  auto& win = *static_cast<WebWindow*>(data);
  if (!offers_files(context)) return FALSE;  // text and links dragged within the page stay the page's
  cancel_leave(win);
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  if (!win.drag_entered) {
    // Set before the request, because the receiving handler ignores data while no drag is entered.
    // It also keeps later motions from requesting the list again.
    win.drag_entered = true;
    win.drop_pending = false;
    gtk_drag_get_data(widget, context, uri_list_atom(), time);  // "enter" is sent once the paths arrive
  } else {
    // The paths are those stored by the receiving handler, so an "over" sent before the list has
    // arrived carries an empty list.
    core::guarded("a drag over the window",
                  [&] { shell().app.emit("shell:drag-over", drop_payload(win, x, y)); });
  }
  return TRUE;
}

void on_drag_leave(GtkWidget*, GdkDragContext* context, guint, gpointer data) {
  auto& win = *static_cast<WebWindow*>(data);
  if (!win.drag_entered) return;
  // GTK sends "leave" just before "drop" too; only a leave that no drop follows reaches the page.
  cancel_leave(win);
  // The idle callback runs once GTK is back in its main loop, which gives a drop that follows
  // directly the chance to cancel it. The state must stay untouched until then, since the drop
  // still needs drag_entered.
  win.leave_source = g_idle_add(
      [](gpointer d) -> gboolean {
        auto& w = *static_cast<WebWindow*>(d);
        w.leave_source = 0;
        if (w.drop_pending || !w.drag_entered) return G_SOURCE_REMOVE;
        w.drag_entered = false;
        w.drag_paths.clear();
        core::guarded("a drag leaving the window",
                      [] { shell().app.emit("shell:drag-leave", nlohmann::json::object()); });
        return G_SOURCE_REMOVE;
      },
      &win);
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer data) {
  auto& win = *static_cast<WebWindow*>(data);
  if (!offers_files(context)) return FALSE;
  cancel_leave(win);
  // The receiving handler serves both requests and tells them apart by this flag alone, so it must
  // be set before the data is asked for.
  win.drop_pending = true;
  gtk_drag_get_data(widget, context, uri_list_atom(), time);
  return TRUE;
}

// Receives the list for both "enter" and "drop". Data of another type, or data that comes when no
// drag is entered, is left to the view's other handlers.
void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint x, gint y,
                           GtkSelectionData* selection, guint, guint time, gpointer data) {
  auto& win = *static_cast<WebWindow*>(data);
  if (gtk_selection_data_get_target(selection) != uri_list_atom() || !win.drag_entered) return;
  // Keeps the handlers that would run after this one, the view's own included, from taking the
  // same data.
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  const guchar* raw = gtk_selection_data_get_data(selection);
  int length = gtk_selection_data_get_length(selection);
  // A drop whose paths cannot be read or told still finishes, so the source is not left waiting.
  bool told = core::guarded(
      "a file drop",
      [&] {
        // A failed transfer gives no data or a negative length; the event is then still sent, with
        // an empty list.
        win.drag_paths =
            raw && length > 0
                ? paths_from_uri_list(std::string_view(reinterpret_cast<const char*>(raw), length))
                : std::vector<std::string>{};
        shell().app.emit(win.drop_pending ? "shell:drag-drop" : "shell:drag-enter", drop_payload(win, x, y));
        return true;
      },
      false);
  // After an "enter" the state stays, because the "over" events still need the paths. Only a drop
  // ends the drag: the source learns whether the event was sent, and FALSE tells it not to delete
  // the files, as this is a copy.
  if (win.drop_pending) {
    gtk_drag_finish(context, told, FALSE, time);
    win.drop_pending = false;
    win.drag_entered = false;
    win.drag_paths.clear();
  }
}

}  // namespace

std::vector<std::string> paths_from_uri_list(std::string_view uri_list) {
  std::vector<std::string> paths;
  std::size_t start = 0;
  while (start < uri_list.size()) {
    auto end = uri_list.find('\n', start);
    // A last line without a line break runs to the end of the text; start then passes the size and
    // the loop ends.
    if (end == std::string_view::npos) end = uri_list.size();
    std::string line(uri_list.substr(start, end - start));
    start = end + 1;
    // Lines end in CR LF, so a CR remains after the split at LF. Trailing spaces and NUL bytes
    // would likewise spoil the URI.
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\0'))
      line.pop_back();
    if (line.empty() || line.front() == '#') continue;
    // The result is null for a URI that is not a file or is malformed, and such a line is skipped.
    if (g_autofree gchar* path = g_filename_from_uri(line.c_str(), nullptr, nullptr))
      paths.emplace_back(path);
  }
  return paths;
}

// The handlers keep a plain pointer to win, so it must stay at its address for as long as the view
// can send these signals.
void attach_file_drop(WebWindow& win) {
  g_signal_connect(win.view, "drag-motion", G_CALLBACK(on_drag_motion), &win);
  g_signal_connect(win.view, "drag-leave", G_CALLBACK(on_drag_leave), &win);
  g_signal_connect(win.view, "drag-drop", G_CALLBACK(on_drag_drop), &win);
  g_signal_connect(win.view, "drag-data-received", G_CALLBACK(on_drag_data_received), &win);
}

}  // namespace shell
