// Callbacks the GLib main loop runs: an exception in one is reported and contained, the loop
// goes on, and the next source still runs.
#include <glib.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "core/guarded.hpp"

namespace {

// Collects failure reports as text while it lives. The reporter refers to this object, so the
// destructor takes it out before lines goes away.
struct Reports {
  Reports() {
    core::set_failure_reporter([this](std::string_view where, std::string_view what) {
      lines.push_back(std::string(where) + " failed: " + std::string(what));
    });
  }
  ~Reports() { core::set_failure_reporter(nullptr); }
  std::vector<std::string> lines;
};

struct LoopState {
  GMainLoop* loop;
  std::vector<std::string> ran;
};

// The body throws after noting that it ran, so guarded answers G_SOURCE_REMOVE and the loop drops
// the source. The lambda needs its written return type: with nothing but a throw at its end it
// would be deduced as void, which does not match the fallback.
gboolean throwing_source(gpointer data) {
  return core::guarded(
      "a throwing source",
      [data]() -> gboolean {
        static_cast<LoopState*>(data)->ran.push_back("thrower");
        throw std::runtime_error("bad payload");
      },
      G_SOURCE_REMOVE);
}

// Quits the loop, which is what lets g_main_loop_run in the test return. Its body has no value, so
// guarded is called without a fallback.
gboolean second_source(gpointer data) {
  core::guarded("a later source", [data] {
    auto* state = static_cast<LoopState*>(data);
    state->ran.push_back("second");
    g_main_loop_quit(state->loop);
  });
  return G_SOURCE_REMOVE;
}

TEST(GuardedCallbacks, an_exception_in_a_main_loop_callback_is_reported_and_the_loop_goes_on) {
  Reports reports;
  GMainContext* context = g_main_context_new();
  // A context of its own keeps sources left on the default one out of this run.
  g_main_context_push_thread_default(context);
  LoopState state{g_main_loop_new(context, FALSE), {}};
  // Idle sources of equal priority are dispatched in the order they were attached, so the thrower
  // runs first.
  for (auto fn : {throwing_source, second_source}) {
    GSource* source = g_idle_source_new();
    g_source_set_callback(source, fn, &state, nullptr);
    g_source_attach(source, context);
    // The context holds its own reference once the source is attached, so this one can go.
    g_source_unref(source);
  }
  g_main_loop_run(state.loop);
  EXPECT_EQ(state.ran, (std::vector<std::string>{"thrower", "second"}));
  EXPECT_EQ(reports.lines, (std::vector<std::string>{"a throwing source failed: bad payload"}));
  g_main_loop_unref(state.loop);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
}

// One way for the body to end, with the value guarded should answer; a null report means that
// nothing may be reported.
struct FallbackCase {
  const char* what;
  int thrown;  // 0: nothing thrown
  int expected;
  const char* report;
};

TEST(GuardedCallbacks, a_failing_body_answers_its_fallback_and_a_sound_one_its_own_value) {
  const FallbackCase cases[] = {
      {"a sound body", 0, 7, nullptr},
      {"a standard exception", 1, -1, "case failed: out of range"},
      {"anything else thrown", 2, -1, "case failed: unknown exception"},
  };
  for (const auto& c : cases) {
    Reports reports;
    int got = core::guarded(
        "case",
        [&] {
          if (c.thrown == 1) throw std::out_of_range("out of range");
          // An int is not a std::exception and has no message, hence the fixed "unknown exception"
          // text in the report.
          if (c.thrown == 2) throw 42;
          return 7;
        },
        -1);
    EXPECT_EQ(got, c.expected) << c.what;
    EXPECT_EQ(reports.lines, c.report ? std::vector<std::string>{c.report} : std::vector<std::string>{})
        << c.what;
  }
}

TEST(GuardedCallbacks, a_reporter_that_throws_itself_does_not_escape) {
  core::set_failure_reporter(
      [](std::string_view, std::string_view) { throw std::runtime_error("log full"); });
  // Two exceptions are involved: the body's, and the reporter's while it is told of the first.
  // Neither may get out of guarded.
  EXPECT_NO_THROW(core::guarded("case", [] { throw std::runtime_error("first"); }));
  // Takes the throwing reporter out again, so that it does not stay installed for later tests.
  core::set_failure_reporter(nullptr);
}

}  // namespace
