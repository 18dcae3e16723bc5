// The stdout reader's line handling, in-process: hostile lines never crash it, and computer-use
// requests come back as result lines on the engine's stdin queue in the order they were read.
#include <gtest/gtest.h>

#include <random>

#include "sidecar/line_queue.hpp"
#include "sidecar/stream_tasks.hpp"

namespace {

using nlohmann::json;

class RecordingApp final : public core::AppHandle {
 public:
  void emit(std::string_view event, const json& payload) override {
    std::lock_guard lock(mutex_);
    events.emplace_back(std::string(event), payload);
  }
  void request_exit(int) override {}
  void activate_main_window() override {}
  bool has_main_window() const override { return false; }
  std::mutex mutex_;
  std::vector<std::pair<std::string, json>> events;
};

}  // namespace

TEST(StdoutLines, hostile_lines_are_dropped_or_relayed_without_harm) {
  RecordingApp app;
  sidecar::StdoutLineHandler handler(app, sidecar::StdinSender(), false);
  handler.handle(std::string(100000, '[') + std::string(100000, ']'));
  handler.handle("{\"event\":\"deep\",\"data\":" + std::string(200, '[') + std::string(200, ']') + "}");
  handler.handle("{\"event\":\"sidecar:x\",\"data\":1}");
  std::mt19937 rng(42);
  const std::string alphabet = "{}[]\":,0123456789truefalsnul \\event data";
  for (int i = 0; i < 5000; ++i) {
    std::string line;
    for (int n = rng() % 80; n > 0; --n) line += alphabet[rng() % alphabet.size()];
    handler.handle(line);
  }
  // Both over-deep lines are refused by the depth bound; the third is relayed under its own name.
  ASSERT_FALSE(app.events.empty());
  EXPECT_EQ(app.events[0].first, "sidecar:sidecar:x");
  for (const auto& [name, payload] : app.events) EXPECT_TRUE(sidecar::is_valid_event_name(name)) << name;
}

TEST(StdoutLines, computer_use_results_come_back_in_request_order) {
  RecordingApp app;
  auto queue = sidecar::make_stdin_queue();
  sidecar::StdoutLineHandler handler(app, sidecar::StdinSender(queue), false);
  for (int i = 0; i < 40; ++i)
    handler.handle("{\"event\":\"cuaAction\",\"data\":{\"action\":\"a" + std::to_string(i) +
                   "\",\"requestId\":\"r" + std::to_string(i) + "\"}}");
  handler.drop_sender();
  for (int i = 0; i < 40; ++i) {
    auto line = queue->receive();
    ASSERT_TRUE(line);
    EXPECT_EQ(*line, "{\"data\":{\"requestId\":\"r" + std::to_string(i) +
                         "\",\"result\":{\"error\":\"Unknown CUA action: a" + std::to_string(i) +
                         "\",\"ok\":false}},\"event\":\"cuaActionResult\"}");
  }
  EXPECT_FALSE(queue->receive());  // every sender is gone once the last result is queued
  EXPECT_TRUE(app.events.empty());
}
