#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "http/http.hpp"
#include "support/loopback_http.hpp"

namespace {

const std::string kDigits = "0123456789abcdefghijklmnopqrstuvwxyz";

class HttpClient : public ::testing::Test {
 protected:
  void SetUp() override {
    server.serve("/data", {kDigits, 200, {{"Content-Type", "text/plain"}}});
    server.serve("/hop", {"", 302, {{"Location", server.url("/data")}}});
  }
  test_support::LoopbackHttp server;
};

// What one exchange saw besides its result: the blocks streamed and the heads handed over.
struct Seen {
  std::string streamed;
  int heads = 0;
  std::uint64_t last_progress = 0;
};

struct Case {
  const char* name;
  const char* path;
  std::function<void(http::Request&, Seen&)> setup;
  std::function<void(const std::expected<http::Reply, http::Error>&, const Seen&)> check;
};

TEST_F(HttpClient, options_shape_each_exchange) {
  const std::vector<Case> cases = {
      {"a range asks for part of the body", "/data", [](http::Request& r, Seen&) { r.range = "bytes=2-5"; },
       [](const auto& got, const Seen&) {
         ASSERT_TRUE(got);
         EXPECT_EQ(got->status, 206);
         EXPECT_EQ(got->body, "2345");
         ASSERT_NE(got->head.header("Content-Range"), nullptr);
         EXPECT_EQ(*got->head.header("content-range"), "bytes 2-5/36");
       }},
      {"a streamed body goes to the callback, not the reply", "/data",
       [](http::Request& r, Seen& seen) {
         r.on_head = [&seen](const http::Head& h) {
           ++seen.heads;
           EXPECT_EQ(h.status, 200);
           return http::Flow::Continue;
         };
         r.on_data = [&seen](std::string_view block) -> std::expected<http::Flow, std::string> {
           seen.streamed += block;
           return http::Flow::Continue;
         };
         r.on_progress = [&seen](std::uint64_t now, std::optional<std::uint64_t>) {
           seen.last_progress = now;
         };
       },
       [](const auto& got, const Seen& seen) {
         ASSERT_TRUE(got);
         EXPECT_EQ(got->body, "");
         EXPECT_EQ(seen.streamed, kDigits);
         EXPECT_EQ(seen.heads, 1);
         EXPECT_EQ(seen.last_progress, kDigits.size());
         EXPECT_FALSE(got->stopped);
       }},
      {"a head callback may stop before any body byte", "/data",
       [](http::Request& r, Seen& seen) {
         r.on_head = [](const http::Head&) { return http::Flow::Stop; };
         r.on_data = [&seen](std::string_view block) -> std::expected<http::Flow, std::string> {
           seen.streamed += block;
           return http::Flow::Continue;
         };
       },
       [](const auto& got, const Seen& seen) {
         ASSERT_TRUE(got);
         EXPECT_TRUE(got->stopped);
         EXPECT_EQ(seen.streamed, "");
       }},
      {"an error text from the stream ends the exchange with it", "/data",
       [](http::Request& r, Seen&) {
         r.on_data = [](std::string_view) -> std::expected<http::Flow, std::string> {
           return std::unexpected(std::string("disk full"));
         };
       },
       [](const auto& got, const Seen&) {
         ASSERT_FALSE(got);
         EXPECT_EQ(got.error().message, "disk full");
         EXPECT_EQ(got.error().cause, http::Cause::callback);
         EXPECT_EQ(got.error().stage, http::Stage::Read);
       }},
      {"redirects are not followed by default", "/hop", [](http::Request&, Seen&) {},
       [](const auto& got, const Seen&) {
         ASSERT_TRUE(got);
         EXPECT_EQ(got->status, 302);
         ASSERT_NE(got->head.header("location"), nullptr);
       }},
      {"redirects are followed when asked", "/hop",
       [](http::Request& r, Seen&) { r.redirects = http::Redirects::any; },
       [](const auto& got, const Seen&) {
         ASSERT_TRUE(got);
         EXPECT_EQ(got->status, 200);
         EXPECT_EQ(got->body, kDigits);
       }},
      {"an https-only redirect refuses a plain http address", "/hop",
       [](http::Request& r, Seen&) { r.redirects = http::Redirects::https_only; },
       [](const auto& got, const Seen&) {
         ASSERT_FALSE(got);
         EXPECT_EQ(http::error_code(got.error()), core::ErrorCode::network);
       }},
      {"a body over the cap is refused", "/data", [](http::Request& r, Seen&) { r.max_body_bytes = 10; },
       [](const auto& got, const Seen&) {
         ASSERT_FALSE(got);
         EXPECT_EQ(got.error().cause, http::Cause::too_large);
         EXPECT_EQ(got.error().message, "the answer is larger than 10 bytes");
         EXPECT_EQ(http::error_code(got.error()), core::ErrorCode::network);
       }},
      {"a body at the cap is whole", "/data",
       [](http::Request& r, Seen&) { r.max_body_bytes = kDigits.size(); },
       [](const auto& got, const Seen&) {
         ASSERT_TRUE(got);
         EXPECT_EQ(got->body, kDigits);
       }},
      {"a refused peer is never sent the request", "/data",
       [](http::Request& r, Seen&) { r.allow_peer = [](std::string_view ip) { return ip != "127.0.0.1"; }; },
       [](const auto& got, const Seen&) {
         ASSERT_FALSE(got);
         EXPECT_EQ(got.error().cause, http::Cause::refused_peer);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.clear_log();
    Seen seen;
    http::Request req;
    req.url = server.url(c.path);
    req.timeout = std::chrono::seconds(10);
    c.setup(req, seen);
    auto got = http::send(req);
    c.check(got, seen);
  }
  // The refused peer's request never reached the server.
  for (const auto& entry : server.log()) EXPECT_EQ(entry.path, "/data");
}

TEST(HttpErrorCodes, refused_sign_in_and_other_failures_get_their_codes) {
  EXPECT_EQ(http::status_error_code(401), core::ErrorCode::unauthorized);
  EXPECT_EQ(http::status_error_code(403), core::ErrorCode::network);
  EXPECT_EQ(http::status_error_code(500), core::ErrorCode::network);
  EXPECT_EQ(http::error_code({http::Stage::Send, "x", 0, http::Cause::timeout}), core::ErrorCode::timeout);
  EXPECT_EQ(http::error_code({http::Stage::Build, "x"}), core::ErrorCode::internal);

  // Nothing listens on port 1 of the loopback address.
  http::Request req;
  req.url = "http://127.0.0.1:1/";
  auto got = http::send(req);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().stage, http::Stage::Send);
  EXPECT_EQ(http::error_code(got.error()), core::ErrorCode::network);
}

}  // namespace
