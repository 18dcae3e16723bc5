// The real window shell on a private X server: the work that waits for the first page load runs
// once that page has loaded, on the main thread, after the setup hook.
#include <glib.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "app_config.hpp"
#include "assets.hpp"
#include "core/app_handle.hpp"
#include "core/dispatcher.hpp"
#include "shell/shell.hpp"
#include "support/scoped_env.hpp"
#include "support/x_session.hpp"  // tests/cua_actions/support

namespace {

// Only a guard against hanging the run when the load never comes; nothing is timed.
constexpr guint kGiveUpSeconds = 90;
constexpr int kGaveUp = 99;
constexpr int kLoaded = 7;

TEST(ShellWindow, the_work_after_the_first_page_load_runs_once_on_the_main_thread_after_setup) {
  halvon_test::TempDir home;
  halvon_test::ScopedEnv home_env("HOME", home.path().c_str());
  halvon_test::ScopedEnv no_atk("NO_AT_BRIDGE", "1");
  halvon_test::ScopedEnv no_automation("HALVON_ALLOW_AUTOMATION", nullptr);
  halvon_test::ScopedEnv no_driver("WEBKIT_INSPECTOR_SERVER", nullptr);
  cua_test::XSession x(1280, 900, false);

  core::Dispatcher dispatcher;
  dispatcher.set_app(&shell::app_handle());
  auto context = app_config::generate_context(app_config::embedded_assets());
  const auto main_thread = std::this_thread::get_id();
  std::vector<std::string> order;
  bool on_main = false;
  shell::Callbacks callbacks;
  callbacks.setup = [&](core::AppHandle&) { order.push_back("setup"); };
  callbacks.after_first_load = [&](core::AppHandle& app) {
    order.push_back("loaded");
    on_main = std::this_thread::get_id() == main_thread;
    app.request_exit(kLoaded);
  };
  g_timeout_add_seconds(
      kGiveUpSeconds,
      [](gpointer) -> gboolean {
        shell::app_handle().request_exit(kGaveUp);
        return G_SOURCE_REMOVE;
      },
      nullptr);

  auto code = shell::run(context, dispatcher, callbacks);
  ASSERT_TRUE(code) << code.error().message;
  EXPECT_EQ(*code, kLoaded) << "the page never finished loading";
  EXPECT_EQ(order, (std::vector<std::string>{"setup", "loaded"}));
  EXPECT_TRUE(on_main);
}

}  // namespace
