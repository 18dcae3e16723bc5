// The desktop's opener for the sign-in address: nothing waits for it while it runs, and a
// failure it reports when it ends still reaches the page.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "account/login_flow.hpp"
#include "core/runtime.hpp"
#include "support/read_file.hpp"
#include "support/scoped_env.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using halvon_test::ScopedEnv;

class BrowserOpener : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "halvon-opener-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    home_.emplace("HOME", dir_.c_str());
  }
  void TearDown() override {
    // An opener a failed test left waiting is let go.
    if (int fd = ::open(release().c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC); fd >= 0) {
      (void)!::write(fd, "go\n", 3);
      ::close(fd);
    }
    path_.reset();
    home_.reset();
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  // An `xdg-open` on PATH that notes the address it got, then ends with `code` once the test
  // writes a line to its release pipe.
  void fake_opener(int code) {
    ASSERT_EQ(::mkfifo(release().c_str(), 0600), 0);
    const fs::path script = dir_ / account::kBrowserOpener;
    std::ofstream(script) << "#!/bin/sh\nprintf '%s' \"$1\" > '" << opened().string() << "'\nread line < '"
                          << release().string() << "'\nexit " << code << "\n";
    fs::permissions(script, fs::perms::owner_all);
    path_.emplace("PATH", dir_.c_str());
  }
  void let_the_opener_end() {
    int fd = ::open(release().c_str(), O_WRONLY | O_CLOEXEC);  // once the opener reads
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "go\n", 3), 3);
    ::close(fd);
  }
  fs::path release() const { return dir_ / "release"; }
  fs::path opened() const { return dir_ / "opened"; }

  fs::path dir_;
  std::optional<ScopedEnv> home_, path_;
};

TEST_F(BrowserOpener, an_opener_that_keeps_running_holds_no_pool_thread_and_its_later_failure_is_told) {
  fake_opener(3);
  const std::string url = "http://127.0.0.1:9/account/login?next=x";
  core::runtime::TaskPool pool(1, 1);
  // Told from another thread, possibly after a failed test has ended: shared.
  struct Told {
    std::atomic<int> count{0};
    std::promise<std::string> first;
  };
  auto told = std::make_shared<Told>();
  std::promise<bool> opened_ok;
  std::promise<void> next_task_ran;
  // The command body opens the browser on the pool's only thread; the next task needs that
  // thread while the opener still runs.
  pool.post([&] {
    auto opened = account::open_in_browser(url, [told](const std::string& message) {
      if (++told->count == 1) told->first.set_value(message);
    });
    opened_ok.set_value(opened.has_value());
  });
  pool.post([&] { next_task_ran.set_value(); });
  // The bounds below only keep a failure from hanging the test.
  ASSERT_EQ(next_task_ran.get_future().wait_for(30s), std::future_status::ready)
      << "the opener held the pool's only thread";
  EXPECT_TRUE(opened_ok.get_future().get());
  EXPECT_EQ(told->count.load(), 0) << "a failure was told while the opener still ran";

  let_the_opener_end();
  auto message = told->first.get_future();
  ASSERT_EQ(message.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(message.get(), "xdg-open exited with status 3");
  EXPECT_EQ(halvon_test::read_file(opened()), url);
  EXPECT_EQ(told->count.load(), 1);
}

}  // namespace
