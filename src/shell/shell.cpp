// The shell's entry points: building the web context, the main window, automation for tests and
// the event loop.
#include "shell.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "builtins.hpp"
#include "core/build_flavor.hpp"
#include "core/guarded.hpp"
#include "logging/logging.hpp"
#include "shell_state.hpp"

namespace shell {
namespace {

// When a WebDriver started us but never asks for a window, show the normal one after this long
// rather than run with no window at all.
constexpr guint kAutomationWaitSeconds = 60;

// Tests only: a production build never accepts a WebDriver session.
bool automation_allowed() {
  const char* value = core::build::test_switch("HALVON_ALLOW_AUTOMATION");
  return value && std::string_view(value) == "1";
}

// WebKitWebDriver starts the program with the address of its automation socket in
// WEBKIT_INSPECTOR_SERVER (some drivers also pass "--automation"); the program reads no other
// argument.
bool started_by_webdriver() {
  if (const char* server = std::getenv("WEBKIT_INSPECTOR_SERVER"); server && *server) return true;
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all(std::istreambuf_iterator<char>(in), {});
  for (std::size_t start = 0; start < all.size();) {
    auto end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    if (all.compare(start, end - start, "--automation") == 0) return true;
    start = end + 1;
  }
  return false;
}

// Runs from main-loop sources: a failing setup step is reported, and the window stays up.
void run_setup_once() {
  core::guarded("the setup hook", [] {
    Shell& s = shell();
    if (s.setup_done) return;
    s.setup_done = true;
    if (s.callbacks->setup) s.callbacks->setup(s.app);
    if (s.callbacks->on_run_event) s.callbacks->on_run_event(s.app, RunEvent::Ready);
  });
}

gboolean run_setup_when_idle(gpointer) {
  run_setup_once();
  return G_SOURCE_REMOVE;
}

WebKitWebView* create_automation_view() {
  Shell& s = shell();
  std::string label =
      s.main_window() ? "automation-" + std::to_string(s.windows.size()) : s.context->main_window.label;
  WebWindow& win = create_web_window(label, true);
  g_idle_add(run_setup_when_idle, nullptr);
  return win.view;
}

WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer) {
  return core::guarded("opening a view for the WebDriver", create_automation_view,
                       static_cast<WebKitWebView*>(nullptr));
}

void start_automation_session(WebKitAutomationSession* session) {
  const auto& ctx = *shell().context;
  g_autoptr(WebKitApplicationInfo) info = webkit_application_info_new();
  webkit_application_info_set_name(info, ctx.product_name.c_str());
  webkit_application_info_set_version(info, ctx.semver.major, ctx.semver.minor, ctx.semver.patch);
  webkit_automation_session_set_application_info(session, info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), nullptr);
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  core::guarded("starting a WebDriver session", [&] { start_automation_session(session); });
}

// Where the bridge's web process module is: beside the program; in a development or test build,
// else in the build folder (for tests and benchmarks that run from folders of their own). Nothing
// when no candidate folder holds it; `looked_in` then names the folder a user would look in.
std::optional<std::string> web_extensions_dir(std::string& looked_in) {
  constexpr const char* kModule = "libhalvon-web-extension.so";
  std::vector<std::string> candidates;
  if (g_autofree char* exe = g_file_read_link("/proc/self/exe", nullptr)) {
    g_autofree char* dir = g_path_get_dirname(exe);
    candidates.push_back(std::string(dir) + "/web-extensions");
  }
  if (core::build::has_test_switches()) candidates.push_back(HALVON_BUILD_WEB_EXTENSIONS_DIR);
  for (const auto& dir : candidates)
    if (g_file_test((dir + "/" + kModule).c_str(), G_FILE_TEST_IS_REGULAR)) return dir;
  looked_in = candidates.empty() ? std::string() : candidates.front();
  return std::nullopt;
}

WebKitWebContext* make_web_context(const std::string& origin) {
  g_autoptr(WebKitWebsiteDataManager) data = webkit_website_data_manager_new(nullptr);
  WebKitWebContext* context =
      WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data, nullptr));
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  register_scheme(context);
  // The page reaches the native side through the bridge's module in the web process, which gives
  // the function to the top frame of pages of this origin only.
  std::string looked_in;
  if (auto dir = web_extensions_dir(looked_in))
    webkit_web_context_set_web_extensions_directory(context, dir->c_str());
  else
    logging::log_with_level(logging::kError, "desktop-app", "shell.bridge.module_missing",
                            "the page bridge's web process module is missing (looked in " + looked_in +
                                "): the page cannot call the program");
  webkit_web_context_set_web_extensions_initialization_user_data(context,
                                                                 g_variant_new_string(origin.c_str()));
  return context;
}

}  // namespace

Shell& shell() {
  static Shell instance;
  return instance;
}

core::AppHandle& app_handle() { return shell().app; }

WebWindow* Shell::main_window() {
  for (auto& w : windows)
    if (w->label == context->main_window.label) return w.get();
  return nullptr;
}

WebWindow* Shell::find(WebKitWebView* view) {
  for (auto& w : windows)
    if (w->view == view) return w.get();
  return nullptr;
}

bool Shell::is_own_origin(const char* uri) const {
  if (!uri) return false;
  std::string_view u(uri);
  return u.starts_with(origin) && u.size() > origin.size() && u[origin.size()] == '/';
}

void on_main(std::function<void()> fn) {
  auto* heap = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        core::guarded("a main-thread task", *static_cast<std::function<void()>*>(data));
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void quit(int code) {
  Shell& s = shell();
  if (s.exiting) return;
  s.exiting = true;
  s.exit_code = code;
  // The loop ends whatever the exit hook does: a signal or the last window must end the program.
  core::guarded("the exit request", [&s] {
    if (s.callbacks && s.callbacks->on_run_event) s.callbacks->on_run_event(s.app, RunEvent::ExitRequested);
  });
  if (s.loop) g_main_loop_quit(s.loop);
}

core::Expected<int> run(const app_config::Context& context, core::Dispatcher& dispatcher,
                        const Callbacks& callbacks) {
  core::mark_main_thread();
  Shell& s = shell();
  s.context = &context;
  s.dispatcher = &dispatcher;
  s.callbacks = &callbacks;
  s.origin = context.scheme + "://" + context.host;

  prepare_window_icons(context.window_icon_png);

  g_set_prgname(context.package_name.c_str());
  g_set_application_name(context.product_name.c_str());
  if (!gtk_init_check(nullptr, nullptr))
    return core::fail(core::ErrorCode::not_available, std::string("cannot open a display (is DISPLAY set?)"));

  s.web_context = make_web_context(s.origin);
  s.automation = automation_allowed();
  if (s.automation) {
    webkit_web_context_set_automation_allowed(s.web_context, TRUE);
    g_signal_connect(s.web_context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
  }

  s.loop = g_main_loop_new(nullptr, FALSE);
  // A terminal's Ctrl+C or a session's SIGTERM takes the normal exit path, which stops the engine.
  for (int sig : {SIGINT, SIGTERM, SIGHUP})
    g_unix_signal_add(
        sig,
        [](gpointer) -> gboolean {
          quit(0);
          return G_SOURCE_REMOVE;
        },
        nullptr);
  if (s.automation && started_by_webdriver()) {
    // The driver asks for the window it controls; until then the program holds itself open.
    g_timeout_add_seconds(
        kAutomationWaitSeconds,
        [](gpointer) -> gboolean {
          core::guarded("opening the main window", [] {
            Shell& sh = shell();
            if (sh.any_window_existed) return;
            std::fprintf(stderr, "no WebDriver session asked for a window; opening the main window\n");
            create_web_window(sh.context->main_window.label, false);
            run_setup_once();
          });
          return G_SOURCE_REMOVE;
        },
        nullptr);
  } else {
    create_web_window(context.main_window.label, false);
    g_idle_add(run_setup_when_idle, nullptr);
  }

  g_main_loop_run(s.loop);

  if (callbacks.on_run_event) callbacks.on_run_event(s.app, RunEvent::Exit);
  return s.exit_code;
}

core::Expected<void> register_global_shortcut(std::string_view accelerator) {
  core::assert_main_thread();
  Shell& s = shell();
  if (!s.shortcuts) {
    s.shortcuts =
        std::make_unique<platform::GlobalShortcuts>([](const platform::Accelerator& acc, bool pressed) {
          core::guarded("a global shortcut", [&] {
            Shell& sh = shell();
            if (sh.callbacks && sh.callbacks->on_global_shortcut)
              sh.callbacks->on_global_shortcut(sh.app, platform::describe(acc), pressed);
          });
        });
  }
  return s.shortcuts->register_shortcut(accelerator);
}

}  // namespace shell
