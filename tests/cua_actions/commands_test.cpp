// The decision commands put one request on the engine queue; the overlay picks its monitor.
#include <gtest/gtest.h>

#include <future>

#include "app/register_commands.hpp"
#include "core/dispatcher.hpp"
#include "cua_actions/overlay.hpp"

namespace cua_actions {
namespace {

using core::Result;
using nlohmann::json;

// Runs the real command table against a queue that the test also holds, so that it can read what a
// command sent to the engine and close the receiving end.
struct Harness {
  core::Dispatcher dispatcher;
  std::shared_ptr<core::EngineQueue> queue = std::make_shared<core::EngineQueue>();
  Harness() {
    app::register_all_commands(dispatcher);
    dispatcher.set_state(std::make_shared<core::AppState>(queue));
  }
  // Makes the dispatcher's callback look like a plain call: the promise carries the answer back,
  // and a command that has not answered after five seconds gives a timeout error instead of
  // hanging the test.
  Result call(std::string_view name, json args) {
    std::promise<Result> p;
    auto f = p.get_future();
    dispatcher.invoke(name, std::move(args), [&p](Result r) { p.set_value(std::move(r)); });
    if (f.wait_for(std::chrono::seconds(5)) != std::future_status::ready)
      return core::fail(core::ErrorCode::timeout, "<no answer>");
    return f.get();
  }
  // Takes the request off the queue, so each call sees the next one. The placeholder makes a
  // missing request show up as a readable mismatch.
  std::string sent() { return queue->receive_for(std::chrono::seconds(1)).value_or("<nothing>"); }
};

TEST(DecisionCommands, wait_decision_sends_end_only_for_the_exact_word) {
  Harness h;
  struct Case {
    const char* decision;
    const char* sent;
  } cases[] = {
      {"end", "end"}, {"END", "continue"}, {"end ", "continue"}, {"", "continue"}, {"stop", "continue"}};
  for (const auto& c : cases) {
    // The blank in " r1" must reach the engine: ids are passed on as given, not trimmed.
    ASSERT_EQ(h.call("cua_wait_decision", {{"requestId", " r1"}, {"decision", c.decision}}), json(nullptr));
    // The JSON library sorts object keys, so the text can be compared whole, with decision ahead
    // of requestId.
    EXPECT_EQ(h.sent(), std::string(R"({"method":"cuaWaitDecision","params":{"decision":")") + c.sent +
                            R"(","requestId":" r1"}})");
  }
  auto missing = h.call("cua_wait_decision", {{"requestId", "r1"}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, core::ErrorCode::invalid_argument);
  EXPECT_NE(missing.error().message.find("decision"), std::string::npos);
  // The refusal comes before anything is sent. The queue is empty here because sent() took every
  // earlier request.
  EXPECT_EQ(h.queue->size(), 0u);
}

TEST(DecisionCommands, abort_sends_the_session_or_null_and_reports_a_closed_channel) {
  Harness h;
  ASSERT_EQ(h.call("abort_cua", json::object()), json(nullptr));
  EXPECT_EQ(h.sent(), R"({"method":"abortCua","params":{"sessionId":null}})");
  // An empty id is still an id and goes out as "", unlike the missing one above, which goes out as
  // null.
  ASSERT_EQ(h.call("abort_cua", {{"sessionId", ""}}), json(nullptr));
  EXPECT_EQ(h.sent(), R"({"method":"abortCua","params":{"sessionId":""}})");
  // From here on nobody can receive, and both commands must report that instead of answering as if
  // the request had gone out.
  h.queue->close_receiver();
  const Result closed = core::fail(core::ErrorCode::channel_closed, "channel closed");
  EXPECT_EQ(h.call("abort_cua", {{"sessionId", "s"}}), closed);
  EXPECT_EQ(h.call("cua_wait_decision", {{"requestId", "r"}, {"decision", "end"}}), closed);
}

// Stands in for the two desktop queries. The lambdas hold copies, so changing the list later
// affects only monitors built after that. primary is an index into the list and must be within it.
OverlayMonitors monitors(std::vector<OverlayMonitor> list, std::optional<size_t> primary) {
  return {[list] { return core::Expected<std::vector<OverlayMonitor>>(list); },
          [list, primary]() -> core::Expected<std::optional<OverlayMonitor>> {
            if (!primary) return std::optional<OverlayMonitor>{};
            return std::optional<OverlayMonitor>(list[*primary]);
          }};
}

TEST(OverlayPlacement, exact_key_then_closest_else_primary) {
  std::vector<OverlayMonitor> list = {
      {"A", 0, 0, 2880, 1800, 2.0}, {"B", 2880, 0, 1920, 1080, 1.0}, {"C", -1920, 0, 1920, 1080, 1.0}};
  // B is the primary, so 2880 is also the answer whenever the key is of no use: absent, blank, too
  // short, not numeric, or with a zero or negative size. The row near -1900 is the one that tells
  // closest from primary, since it must pick C. "0,0,1920,1080" goes to A, whose origin it shares,
  // not to B, whose size it shares.
  auto on = monitors(list, 1);
  struct Case {
    std::optional<std::string> id;
    int32_t x;
  } cases[] = {{" 0,0,2880,1800 ", 0},
               {"2800,0,1920,1000", 2880},
               {"0,0,0,0", 2880},
               {"1,2,3", 2880},
               {"a,b,c,d", 2880},
               {std::nullopt, 2880},
               {"  ", 2880},
               {"-1900,+5,1920,1080", -1920},
               {"-1900,0,-1920,1080", 2880},
               {"0,0,1920,1080", 0}};
  for (const auto& c : cases) {
    auto p = resolve_overlay_display(on, c.id);
    ASSERT_TRUE(p) << c.id.value_or("<none>");
    EXPECT_EQ(p->x, c.x) << c.id.value_or("<none>");
  }
}

TEST(OverlayPlacement, without_primary_the_monitor_at_the_origin_or_the_first) {
  std::vector<OverlayMonitor> list = {{"A", 100, 0, 100, 100, 1.0}, {"B", -50, -50, 100, 100, 1.0}};
  // B spans -50 to 50 both ways and so contains the origin, which puts it ahead of A although A is
  // first in the list.
  EXPECT_EQ(resolve_overlay_display(monitors(list, std::nullopt), std::nullopt)->x, -50);
  // Now B starts at 10 and no monitor contains the origin, so the first in the list, A at 100, is
  // taken.
  list[1].x = 10;
  EXPECT_EQ(resolve_overlay_display(monitors(list, std::nullopt), std::nullopt)->x, 100);
  EXPECT_EQ(resolve_overlay_display(monitors({}, std::nullopt), std::nullopt).error(), "no monitor detected");
  OverlayMonitors broken{[] {
                           return core::Expected<std::vector<OverlayMonitor>>(
                               core::fail(core::ErrorCode::not_available, "gone"));
                         },
                         [] { return core::Expected<std::optional<OverlayMonitor>>(std::nullopt); }};
  // A failed listing ends the search even with a usable key. The message gains a prefix, while the
  // error code passes through unchanged.
  EXPECT_EQ(resolve_overlay_display(broken, "1,2,3,4").error(), "list monitors failed: gone");
  EXPECT_EQ(resolve_overlay_display(broken, "1,2,3,4").error().code, core::ErrorCode::not_available);
}

}  // namespace
}  // namespace cua_actions
