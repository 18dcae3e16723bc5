#pragma once
// The shell's process-wide state, shared by its GTK source files. GTK is single-threaded, so
// everything here is touched on the main thread only, except where a member says otherwise.
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app_config.hpp"
#include "core/app_handle.hpp"
#include "core/result.hpp"
#include "core/thread_affinity.hpp"
#include "event_batch.hpp"
#include "platform/opener.hpp"
#include "platform/x11_shortcut.hpp"
#include "shell.hpp"

namespace core {
class Dispatcher;
}

namespace shell {

// The name of the user message that carries a page call from the bridge's web process module
// (src/shell/web_extension/), which gives the function to post it to the top frame of the
// program's pages only.
inline constexpr const char* kCallMessage = "halvon";
// The name of the user message that carries events to a page: the same module hands its body (the
// JSON text of a list of ["event", payload] items) to the page's delivery function. Pushed this
// way rather than as a script to evaluate, the program never holds a script engine of its own:
// WebKit turns every evaluation's result into a value of one, which costs the program a
// JavaScriptCore machine (its heap and the code it runs) for the life of the process.
inline constexpr const char* kEventsMessage = "halvon-events";

struct WebWindow {
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content_manager = nullptr;  // owned by the view
  std::string label;
  // The last primary-button press on the view, which start_dragging hands to the window manager.
  int press_button = 0;
  double press_x_root = 0;
  double press_y_root = 0;
  guint32 press_time = 0;
  // File drags in progress over the view.
  bool drag_entered = false;
  bool drop_pending = false;
  guint leave_source = 0;
  std::vector<std::string> drag_paths;
  // How often the page was loaded again after its web process ended.
  int web_process_reloads = 0;
  // A size the page asked for that the window has not taken yet (GTK applies a resize on a later
  // turn of the main loop): centring uses it, so the window is centred at the size it is about to
  // have. Cleared at the window's next configure event.
  std::optional<std::pair<int, int>> pending_size;
  // The size the page last asked for, until the window reports it (see window_configured), the
  // size the window last reported, and how often the size was asked for again.
  std::optional<std::pair<int, int>> asked_size;
  std::pair<int, int> configured_size{0, 0};
  int asked_again = 0;
};

// The application handle of the windowed program. emit() and request_exit() may be called from
// any thread; events are queued and pushed into the page once per main-loop turn.
class GtkAppHandle final : public core::AppHandle {
 public:
  void emit(std::string_view event, const nlohmann::ordered_json& payload) override;
  void emit_dumped(std::string_view event, std::string_view payload_text) override;
  void request_exit(int code) override;
  void activate_main_window() override;
  bool has_main_window() const override { return main_exists_.load(); }

  void set_main_exists(bool exists) { main_exists_ = exists; }
  HALVON_MAIN_THREAD void flush_events();

 private:
  void push(const std::string& item);

  std::mutex mutex_;
  EventBatch pending_;
  bool flush_scheduled_ = false;
  gint64 last_flush_us_ = 0;
  std::atomic<bool> main_exists_{false};
};

// Answers one page call exactly once, from any thread: the answer hops to the main context
// before it touches WebKit.
using Reply = std::function<void(core::Result)>;

struct Shell {
  const app_config::Context* context = nullptr;
  core::Dispatcher* dispatcher = nullptr;
  const Callbacks* callbacks = nullptr;
  WebKitWebContext* web_context = nullptr;
  GMainLoop* loop = nullptr;
  std::vector<std::unique_ptr<WebWindow>> windows;
  GtkAppHandle app;
  std::unique_ptr<platform::GlobalShortcuts> shortcuts;
  std::string origin;  // "halvon://app"
  int exit_code = 0;
  bool automation = false;
  bool any_window_existed = false;
  bool setup_done = false;
  bool first_load_done = false;
  bool exiting = false;

  WebWindow* main_window();
  WebWindow* find(WebKitWebView* view);
  bool is_own_origin(const char* uri) const;
};

Shell& shell();

// window.cpp
HALVON_MAIN_THREAD WebWindow& create_web_window(const std::string& label, bool controlled_by_automation);
void quit(int code);

// scheme.cpp
void register_scheme(WebKitWebContext* context);

// bridge.cpp
void attach_bridge(WebWindow& win, WebKitUserContentManager* manager);
// Answers the page calls that reach the window's view (after the view exists).
void listen_for_calls(WebWindow& win);
std::string page_bridge_script();
// The script that hands the page the development cloud's addresses from HALVON_DEV_CLOUD_URLS
// (JSON with "identity" and "accountCentre"); "" when there is nothing usable. Development and
// test builds only: a production build never reads that variable.
std::string dev_cloud_script(const char* handed);

// builtins*.cpp: the shell's own commands ("plugin:<plugin>|<command>"). Called on the main thread
// after the permission check; each answers through `reply` exactly once.
HALVON_MAIN_THREAD void call_builtin(WebWindow& win, const std::string& name, const nlohmann::json& args,
                                     const Reply& reply);

// Whether the page may hand a URL to the default application: web, mail and phone addresses
// ("http://", "https://", "mailto:" or "tel:", an ASCII letter, digit or "_", then at least one more
// character that is no line break). Constant time, whatever the length.
bool is_openable_url(std::string_view url);

// A link as standard error and the log may name it: cut before its query or fragment (an
// account-centre link carries the sign-in token in its query) and to its first 200 bytes.
std::string loggable_link(std::string_view uri);

// The warning for a link the desktop could not open: the opener's `error` ("failed to open <uri>:
// ..."), with `uri` in it as loggable_link gives it.
std::string link_open_warning(std::string_view uri, std::string_view error);

// Hands `uri` to the desktop's link opener (platform/opener.hpp); `done` hears, from any thread,
// the opener's own answer within `wait`: "failed to open <uri>: <the system's text>" when it
// cannot start, "failed to open <uri>: xdg-open exited with status 3" when it ends so, success
// when it ends well or still runs (a browser in the foreground) when `wait` has passed.
void open_default_for_uri(const std::string& uri, std::function<void(core::Expected<void>)> done,
                          std::chrono::milliseconds wait = platform::kOpenerAnswerWait);

// Runs `fn` on the main thread (at once when already there).
HALVON_ANY_THREAD void on_main(std::function<void()> fn);

}  // namespace shell
