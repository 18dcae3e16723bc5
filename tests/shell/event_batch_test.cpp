/*
 * Checks that events queued in a batch come out as comma-joined pushes that keep within a byte
 * cap, except where a single event is larger than the cap. The tests add serialized events, take
 * the pushes, wrap each in brackets to parse it as a page would, and compare what comes back with
 * what went in. Taking must also leave the batch empty.
 */
#include "shell/event_batch.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace {

using nlohmann::json;
using shell::EventBatch;

// With index 0 and 10 bytes of text an item is 46 bytes long, so five of them with four commas
// make 234 and fit under the 1024 cap.
std::string token_item(int i, std::size_t text_bytes) {
  return json::array({"chat:token", {{"index", i}, {"text", std::string(text_bytes, 'x')}}}).dump();
}

struct SplitCase {
  const char* what;
  std::size_t cap;
  int events;
  std::size_t text_bytes;
  std::size_t pushes;
};

TEST(EventBatch, a_burst_over_the_cap_is_split_into_whole_pushes_and_no_event_is_lost) {
  const SplitCase cases[] = {
      {"few small events fit in one push", 1024, 5, 10, 1},
      {"a stream of tokens is cut at the cap", 1000, 300, 10, 0},
      {"an event larger than the cap goes alone", 100, 3, 500, 3},
      {"nothing waiting, nothing pushed", 100, 0, 1, 0},
  };
  for (const auto& c : cases) {
    EventBatch batch(c.cap);
    std::vector<std::string> items;
    for (int i = 0; i < c.events; ++i) {
      items.push_back(token_item(i, c.text_bytes));
      batch.add(items.back());
    }
    auto pushes = batch.take();
    EXPECT_TRUE(batch.empty()) << c.what;
    // Zero skips the count check; the 300-token case is judged by the size and order of its pushes
    // instead.
    if (c.pushes) {
      EXPECT_EQ(pushes.size(), c.pushes) << c.what;
    }
    std::vector<int> seen;
    for (const auto& push : pushes) {
      // An event over the cap cannot be cut without breaking its JSON, so the size limit is not
      // asked of that case.
      if (items.front().size() <= c.cap) {
        EXPECT_LE(push.size(), c.cap) << c.what;
      }
      // Each push is a list of whole events the page can parse on its own.
      auto events = json::parse("[" + push + "]");
      for (const auto& event : events) seen.push_back(event[1]["index"].get<int>());
    }
    std::vector<int> expected;
    for (int i = 0; i < c.events; ++i) expected.push_back(i);
    EXPECT_EQ(seen, expected) << c.what;
  }
}

// The items come to about 669,000 bytes with their commas, a little over ten times the 65,536-byte
// cap, so more than five pushes must come out.
TEST(EventBatch, a_stream_split_many_ways_arrives_whole_and_in_order) {
  EventBatch batch(64 * 1024);
  std::string sent;
  for (int i = 0; i < 20000; ++i) {
    std::string text = "t" + std::to_string(i) + " ";
    sent += text;
    batch.add(json::array({"chat:token", {{"text", text}}}).dump());
  }
  auto pushes = batch.take();
  EXPECT_GT(pushes.size(), 5u);
  std::string received;
  for (const auto& push : pushes)
    for (const auto& event : json::parse("[" + push + "]")) received += event[1]["text"].get<std::string>();
  // Equal text rules out a lost, repeated or reordered event at the points where the stream was
  // cut.
  EXPECT_EQ(received, sent);
  EXPECT_EQ(shell::delivery_list("[\"a\",1],[\"b\",2]"), "[[\"a\",1],[\"b\",2]]");
}

}  // namespace
