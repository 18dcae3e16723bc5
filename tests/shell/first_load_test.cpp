// The real window shell on a private X server: the work that waits for the first page load runs
// once that page has loaded, on the main thread, after the setup hook.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "shell_run.hpp"

namespace {

constexpr int kLoaded = 7;

TEST(ShellWindow, the_work_after_the_first_page_load_runs_once_on_the_main_thread_after_setup) {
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

  EXPECT_EQ(shell_test::run_shell_once(callbacks), kLoaded) << "the page never finished loading";
  EXPECT_EQ(order, (std::vector<std::string>{"setup", "loaded"}));
  EXPECT_TRUE(on_main);
}

}  // namespace
