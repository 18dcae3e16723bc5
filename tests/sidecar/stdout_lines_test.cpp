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
  void emit(std::string_view event, const nlohmann::ordered_json& payload) override {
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

TEST(StdoutLines, relayed_events_are_logged_first_and_then_at_most_once_per_interval) {
  using namespace std::chrono_literals;
  sidecar::RelayLogSampler::Clock::time_point now{};
  sidecar::RelayLogSampler sampler(10s, [&] { return now; });
  struct Step {
    std::chrono::milliseconds advance;
    const char* name;
    bool logged;
  };
  const Step steps[] = {
      {0ms, "sidecar:contextUsage", true}, {0ms, "sidecar:contextUsage", false},
      {0ms, "sidecar:config", true},       {9999ms, "sidecar:contextUsage", false},
      {1ms, "sidecar:contextUsage", true}, {1ms, "sidecar:contextUsage", false},
      {10000ms, "sidecar:config", true},   {0ms, "sidecar:config", false},
  };
  for (const auto& s : steps) {
    now += s.advance;
    EXPECT_EQ(sampler.should_log(s.name), s.logged) << s.name << " at " << now.time_since_epoch().count();
  }
  // A flood of distinct names keeps the table bounded and every new name is still logged once.
  for (int i = 0; i < 1000; ++i) EXPECT_TRUE(sampler.should_log("sidecar:n" + std::to_string(i)));
}

namespace {

// Records the text each event becomes for the page, whichever way the handler hands it over.
class PageTextApp final : public core::AppHandle {
 public:
  void emit(std::string_view event, const nlohmann::ordered_json& payload) override {
    items.push_back(core::event_item(
        event, payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)));
  }
  void emit_dumped(std::string_view event, std::string_view payload_text) override {
    items.push_back(core::event_item(event, payload_text));
    ++direct;
  }
  void request_exit(int) override {}
  void activate_main_window() override {}
  bool has_main_window() const override { return false; }
  std::vector<std::string> items;
  int direct = 0;
};

}  // namespace

TEST(StdoutLines, the_page_gets_the_same_text_and_order_whichever_road_a_line_takes) {
  // Lines the handler writes straight through and lines it parses, mixed: each event's text must
  // be that of the parsed and dumped line, in the order of the lines.
  const std::string lines[] = {
      R"({"event":"token","data":{"text":"a","sessionId":"s1","seq":1,"_sidecarPid":7}})",
      R"({"event":"progress","data":{"ratio":0.5,"b":1,"a":2}})",  // a fraction: parsed
      R"(  {"data":{"z":[{"y":1,"x":"é\n"}],"a":null},"event":"status"}  )",
      R"({"event":"thinking","data":{"text":"\u00e9"}})",  // a \u escape: parsed
      R"({"event":"done"})",
      R"({"event":"token","data":{"text":"b","seq":2,"seq":3}})",  // a repeated key: parsed
      R"({"event":"token","data":{"text":"c","sessionId":"s1","seq":4}} )",
  };
  PageTextApp app;
  sidecar::StdoutLineHandler handler(app, sidecar::StdinSender(), false);
  std::vector<std::string> want;
  for (const auto& line : lines) {
    handler.handle(line);
    json parsed = json::parse(line);
    want.push_back(
        core::event_item("sidecar:" + parsed["event"].get<std::string>(),
                         nlohmann::ordered_json(parsed.value("data", json()))
                             .dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)));
  }
  EXPECT_EQ(app.items, want);
  EXPECT_EQ(app.direct, 4);  // the lines without a shape left to the parser
}

TEST(StdoutLines, a_line_that_is_not_utf8_is_refused_whole_whichever_road_it_would_take) {
  // The reader leaves the UTF-8 check to the handler, which makes it as it takes a line apart:
  // bad bytes anywhere, in the data, in another member or outside every string, refuse the line
  // before anything of it reaches the page; good lines of every road are taken.
  struct Case {
    std::string line;
    bool taken;
    int items;
  } cases[] = {
      {R"({"event":"token","data":{"text":"é"}})", true, 1},
      {R"({"event":"token","data":{"v":1.5,"text":"é"}})", true, 1},  // parsed road
      {"   ", true, 0},
      {"not json at all", true, 0},
      {"{\"event\":\"token\",\"data\":{\"text\":\"\xc3\x28\"}}", false, 0},
      {"{\"event\":\"token\",\"data\":{\"v\":1.5,\"text\":\"\xff\"}}", false, 0},
      {"{\"event\":\"token\",\"other\":\"\xed\xa0\x80\",\"data\":1}", false, 0},
      {"{\"event\":\"token\",\"data\":1}\xf0\x9f", false, 0},
      {"\xff not json", false, 0},
  };
  for (const auto& c : cases) {
    PageTextApp app;
    sidecar::StdoutLineHandler handler(app, sidecar::StdinSender(), false);
    EXPECT_EQ(handler.handle_unchecked(c.line), c.taken) << c.line;
    EXPECT_EQ(app.items.size(), static_cast<size_t>(c.items)) << c.line;
  }
}

TEST(StdoutLines, event_names_keep_their_road_however_many_names_came_before) {
  // What each name becomes is worked out once and kept in a bounded table: after thousands of
  // other names (the table emptied many times over), the host's own events are still handled
  // here and every other name still goes out under its own page name.
  PageTextApp app;
  auto queue = sidecar::make_stdin_queue();
  sidecar::StdoutLineHandler handler(app, sidecar::StdinSender(queue), false);
  for (int i = 0; i < 3000; ++i) {
    handler.handle(R"({"event":"n)" + std::to_string(i) + R"(","data":)" + std::to_string(i) + "}");
    if (i % 500 == 0) {
      handler.handle(R"({"event":"pong","data":{}})");
      handler.handle(R"({"event":"bad name","data":1})");
    }
  }
  handler.handle(R"({"event":"n7","data":"again"})");
  ASSERT_EQ(app.items.size(), 3001u);
  for (int i = 0; i < 3000; ++i)
    ASSERT_EQ(app.items[static_cast<size_t>(i)],
              "[\"sidecar:n" + std::to_string(i) + "\"," + std::to_string(i) + "]");
  EXPECT_EQ(app.items.back(), R"(["sidecar:n7","again"])");
}
