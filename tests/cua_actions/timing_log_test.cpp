/*
 * Tests that build timing records and parameter summaries for CUA actions from hand-made inputs
 * and compare them with exact expected values. A record carries a level, a message and a data
 * object; that object holds the shortened parameters and a digest of the result, so the record
 * tests also cover part of what the table of summaries checks directly. No test performs an
 * action: name, duration, parameters and result are all passed in.
 */
#include "cua_actions/timing_log.hpp"

#include <gtest/gtest.h>

namespace cua_actions {
namespace {

using nlohmann::json;

TEST(TimingRecord, failed_unknown_action_is_a_warning_with_the_whole_params) {
  json result = {{"error", "Unknown CUA action: hover"}, {"ok", false}};
  // The name hover has no summary of its own, so its parameters are expected back whole.
  auto rec = action_timing_record(kTimingComponent, "hover", 3, {{"x", 1}}, result);
  EXPECT_EQ(rec.level, "warn");
  EXPECT_EQ(rec.source, logging::kNativeSource);
  EXPECT_EQ(rec.component, "cua-actions-macos");
  EXPECT_EQ(rec.event, "cua.action.timing");
  EXPECT_EQ(rec.message, "CUA native action hover failed in 3ms");
  EXPECT_EQ(rec.mode, "cua");
  EXPECT_EQ(rec.target, "hover");
  EXPECT_FALSE(rec.category || rec.outcome || rec.traceId || rec.sessionId || rec.requestId ||
               rec.workspace || rec.actor);
  // The dump pins the serialized text: object keys come out sorted, and 3 ms also appears as 0.003
  // seconds.
  EXPECT_EQ(rec.data->dump(), R"({"action":"hover","durationMs":3,"durationSeconds":0.003,"params":{"x":1},)"
                              R"("result":{"error":"Unknown CUA action: hover","ok":false}})");
}

TEST(TimingRecord, result_digest_copies_size_pid_and_cuts_long_errors) {
  json shot = {{"data", {{"height", 900}, {"image", "data:..."}, {"width", 1440}}}, {"ok", true}};
  auto rec = action_timing_record(kTimingComponent, "screenshot", 250, json::object(), shot);
  EXPECT_EQ(rec.level, "info");
  EXPECT_EQ(rec.message, "CUA native action screenshot completed in 250ms");
  // Height and width move up from the nested data object beside ok, while the image is left out,
  // which keeps screenshots from filling the log.
  EXPECT_EQ((*rec.data)["result"], (json{{"height", 900}, {"ok", true}, {"width", 1440}}));
  EXPECT_EQ((*rec.data)["durationSeconds"], 0.25);
  // Parameters that were not given still appear, as null.
  EXPECT_EQ((*rec.data)["params"], (json{{"contentsOnly", nullptr}, {"displayId", nullptr}}));

  json opened = {{"data", {{"app_name", "Calc"}, {"pid", 42}}}, {"ok", true}};
  rec = action_timing_record(kTimingComponent, "open_app", 1, {{"app_name", "Calc"}}, opened);
  EXPECT_EQ((*rec.data)["result"]["pid"], 42);
  EXPECT_EQ((*rec.data)["params"], (json{{"appName", "Calc"}}));

  std::string long_error(200, 'e');
  rec = action_timing_record(kTimingComponent, "press", 1, json::object(),
                             {{"error", long_error}, {"ok", false}});
  // The 200-byte error is cut to its first 160 bytes.
  EXPECT_EQ((*rec.data)["result"]["error"], std::string(160, 'e'));
}

TEST(TimingRecord, params_summaries_keep_long_texts_out) {
  std::string text;
  // Two-byte characters tell the units apart: textLength counts 200 characters, while the expected
  // preview is 160 bytes, which is 80 whole characters.
  for (int i = 0; i < 200; ++i) text += "\xc3\xa9";  // 200 characters, 400 bytes
  struct Case {
    const char* action;
    json params;
    json summary;
  } cases[] = {
      {"type", {{"text", text}}, {{"textLength", 200}, {"textPreview", text.substr(0, 160)}}},
      {"type", {{"text", 42}}, {{"textLength", 0}, {"textPreview", ""}}},
      {"run_applescript",
       {{"script", std::string(300, 's')}},
       {{"scriptLength", 300}, {"scriptPreview", std::string(120, 's')}}},
      {"drag", json::object(), {{"position1", nullptr}, {"position2", nullptr}}},
      {"scroll", {{"position", {1, 2}}, {"amount", -3}}, {{"amount", -3}, {"position", {1, 2}}}},
      {"click", {{"position", {0.5, 0.5}}, {"display_id", "x"}}, {{"position", {0.5, 0.5}}}},
      {"press_combination", {{"key1", "cmd"}}, {{"key1", "cmd"}, {"key2", nullptr}, {"key3", nullptr}}},
      {"check_permissions", {{"anything", true}}, {{"anything", true}}},
  };
  // The action name is printed on a mismatch, since all rows share this one assertion.
  for (const auto& c : cases) EXPECT_EQ(summarize_action_params(c.action, c.params), c.summary) << c.action;
}

}  // namespace
}  // namespace cua_actions
