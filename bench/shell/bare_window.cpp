// The yardstick: a bare GTK 3 + WebKitGTK window that serves the front-end build straight from
// disk on a custom scheme and answers every script message with "pong" on the main thread.
// Script dialogs are answered at once (see on_script_dialog).
// It is configured as the shell configures its own (cache model, view settings, compositing
// without a GPU), since those settings alone move the web process's memory by a third: a user
// would compare the shell with the leanest window they could build, not with WebKit's defaults.
// Automation works as in the shell, so the same WebDriver harness can drive both.
// With --idle-node it also starts an idle node as its child, as the shell starts its engine (its
// standard input on a pipe, ending when that pipe closes with this program), so that a memory
// comparison weighs the shell's code and not node's.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "shell/web_process.hpp"

namespace {

GMainLoop* g_loop = nullptr;
WebKitWebContext* g_context = nullptr;
int g_windows = 0;

const char* mime_for(const std::string& path) {
  auto ends = [&](const char* ext) {
    return path.size() >= strlen(ext) && path.compare(path.size() - strlen(ext), std::string::npos, ext) == 0;
  };
  if (ends(".html")) return "text/html";
  if (ends(".js")) return "text/javascript";
  if (ends(".css")) return "text/css";
  if (ends(".svg")) return "image/svg+xml";
  if (ends(".png")) return "image/png";
  return "application/octet-stream";
}

void serve(WebKitURISchemeRequest* request, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.empty() || path == "/") path = "/index.html";
  std::string file = std::string(HALVON_UI_DIST) + path;
  gchar* data = nullptr;
  gsize size = 0;
  if (!g_file_get_contents(file.c_str(), &data, &size, nullptr)) {
    file = std::string(HALVON_UI_DIST) + "/index.html";
    path = "/index.html";
    g_file_get_contents(file.c_str(), &data, &size, nullptr);
  }
  GInputStream* stream = g_memory_input_stream_new_from_data(data, static_cast<gssize>(size), g_free);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_content_type(response, mime_for(path));
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", mime_for(path));
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value), "\"pong\"");
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

void on_destroy(GtkWidget*, gpointer) {
  if (--g_windows == 0) g_main_loop_quit(g_loop);
}

void on_close(WebKitWebView* view, gpointer window) { gtk_widget_destroy(GTK_WIDGET(window)); }

// The front end, finding no shell behind it, reports that with an alert after a few seconds; an
// open dialog would stop the page's scripts mid-measurement. Dialogs are answered "no" at once.
gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer) {
  if (webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_CONFIRM ||
      webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM)
    webkit_script_dialog_confirm_set_confirmed(dialog, FALSE);
  return TRUE;
}

WebKitWebView* create_window(bool automation) {
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, "halvon", nullptr);
  g_signal_connect(manager, "script-message-with-reply-received::halvon", G_CALLBACK(on_message), nullptr);
  auto* view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", g_context, "user-content-manager",
                                   manager, "is-controlled-by-automation", automation, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  static const bool software_gl = shell::only_software_gl("/dev/dri", g_getenv("LIBGL_ALWAYS_SOFTWARE"));
  if (software_gl)
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 900);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), nullptr);
  g_signal_connect(view, "close", G_CALLBACK(on_close), window);
  g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), nullptr);
  ++g_windows;
  webkit_web_view_load_uri(view, "bare://app/index.html");
  gtk_widget_show_all(window);
  return view;
}

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer) { return create_window(true); }

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "bare");
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), nullptr);
}

// Starts `node` from PATH doing nothing until its standard input ends. The write end of that pipe
// is kept for the life of this program and closes with it, so the node never outlives it.
void start_idle_node() {
  const gchar* argv[] = {"node", "-e",
                         "process.stdin.resume(); process.stdin.on('end', () => process.exit(0));", nullptr};
  gint stdin_fd = -1;
  GPid pid = 0;
  GError* error = nullptr;
  // Not reaped by GLib's double fork: the node stays this program's own child, in its process
  // tree, as the engine is in the shell's; a child watch collects it.
  if (!g_spawn_async_with_pipes(nullptr, const_cast<gchar**>(argv), nullptr,
                                GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr,
                                nullptr, &pid, &stdin_fd, nullptr, nullptr, &error)) {
    g_printerr("cannot start node: %s\n", error->message);
    g_error_free(error);
    std::exit(2);
  }
  g_child_watch_add(
      pid, [](GPid child, gint, gpointer) { g_spawn_close_pid(child); }, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--idle-node") == 0) start_idle_node();
  g_loop = g_main_loop_new(nullptr, FALSE);
  g_context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, nullptr));
  webkit_web_context_set_cache_model(g_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(g_context, "bare", serve, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(g_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "bare");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "bare");
  const char* allow = std::getenv("HALVON_ALLOW_AUTOMATION");
  const char* server = std::getenv("WEBKIT_INSPECTOR_SERVER");
  if (allow && std::string(allow) == "1") {
    webkit_web_context_set_automation_allowed(g_context, TRUE);
    g_signal_connect(g_context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
  }
  if (!(allow && server)) create_window(false);
  g_main_loop_run(g_loop);
  return 0;
}
