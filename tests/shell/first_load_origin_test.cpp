// The real window shell on a private X server: a load of another address first (a WebDriver's
// views load "about:blank" before the program's page) does not count as the page's first load;
// the work that waits for it runs once the program's own page has loaded.
#include <glib.h>
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <string>
#include <vector>

#include "app_config.hpp"
#include "assets.hpp"
#include "core/app_handle.hpp"
#include "core/dispatcher.hpp"
#include "shell/shell.hpp"
#include "shell/shell_state.hpp"
#include "support/scoped_env.hpp"
#include "support/x_session.hpp"  // tests/cua_actions/support

namespace {

// Only a guard against hanging the run when the load never comes; nothing is timed.
constexpr guint kGiveUpSeconds = 90;
constexpr int kGaveUp = 99;
constexpr int kLoaded = 7;

struct Steps {
  std::vector<std::string> order;
  std::string own_url;
  std::string uri_at_first_load;
};

void on_test_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* steps = static_cast<Steps*>(data);
  if (event != WEBKIT_LOAD_FINISHED) return;
  const char* uri = webkit_web_view_get_uri(view);
  if (uri && std::string(uri) == "about:blank" && !steps->own_url.empty()) {
    steps->order.push_back("blank loaded");
    std::string own = steps->own_url;
    steps->own_url.clear();
    webkit_web_view_load_uri(view, own.c_str());
  }
}

TEST(ShellWindow, a_first_load_of_another_address_is_not_the_pages_first_load) {
  halvon_test::TempDir home;
  halvon_test::ScopedEnv home_env("HOME", home.path().c_str());
  halvon_test::ScopedEnv no_atk("NO_AT_BRIDGE", "1");
  halvon_test::ScopedEnv no_automation("HALVON_ALLOW_AUTOMATION", nullptr);
  halvon_test::ScopedEnv no_driver("WEBKIT_INSPECTOR_SERVER", nullptr);
  cua_test::XSession x(1280, 900, false);

  core::Dispatcher dispatcher;
  dispatcher.set_app(&shell::app_handle());
  auto context = app_config::generate_context(app_config::embedded_assets());
  Steps steps;
  shell::Callbacks callbacks;
  // Setup runs while the program's page is still loading: the view is sent to "about:blank"
  // instead, and back to the page once that has loaded.
  callbacks.setup = [&](core::AppHandle&) {
    shell::WebWindow* win = shell::shell().main_window();
    ASSERT_NE(win, nullptr);
    steps.own_url = webkit_web_view_get_uri(win->view);
    g_signal_connect(win->view, "load-changed", G_CALLBACK(on_test_load_changed), &steps);
    webkit_web_view_load_uri(win->view, "about:blank");
  };
  callbacks.after_first_load = [&](core::AppHandle& app) {
    steps.order.push_back("first load");
    steps.uri_at_first_load = webkit_web_view_get_uri(shell::shell().main_window()->view);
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
  EXPECT_EQ(steps.order, (std::vector<std::string>{"blank loaded", "first load"}));
  EXPECT_EQ(steps.uri_at_first_load.rfind("halvon://app/", 0), 0u) << steps.uri_at_first_load;
}

}  // namespace
