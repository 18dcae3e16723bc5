// The real window shell on a private X server: a load of another address first (a WebDriver's
// views load "about:blank" before the program's page) does not count as the page's first load;
// the work that waits for it runs once the program's own page has loaded.
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <string>
#include <vector>

#include "shell/shell_state.hpp"
#include "shell_run.hpp"

namespace {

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

  EXPECT_EQ(shell_test::run_shell_once(callbacks), kLoaded) << "the page never finished loading";
  EXPECT_EQ(steps.order, (std::vector<std::string>{"blank loaded", "first load"}));
  EXPECT_EQ(steps.uri_at_first_load.rfind("halvon://app/", 0), 0u) << steps.uri_at_first_load;
}

}  // namespace
