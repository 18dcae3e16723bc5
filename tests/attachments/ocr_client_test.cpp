/*
 * Drives the OCR client against servers on the loopback address, from credentials and settings to
 * complete requests. Small files go out in one direct request; large ones are submitted as a job
 * that is then polled until it ends. The scripted server covers fixed replies, while the listener
 * runs a handler for each connection where the server's pace matters. Pauses and, in the deadline
 * test, the clock are replaced through the options, so polling takes no real time.
 */
#include "attachments/ocr_client.hpp"

#include <gtest/gtest.h>

#include "support/loopback_http.hpp"
#include "support/scoped_env.hpp"

namespace attachments {
namespace {

using halvon_test::ScopedEnv;
using test_support::LoopbackListener;
using test_support::ScriptedHttp;
using test_support::ScriptedReply;

// The company id has spaces around it on purpose: the request test expects it trimmed in the
// header. The result is dereferenced unchecked, which is fine as long as base and token are both
// given.
AttachmentParserAuthContext auth_for(const ScriptedHttp& s) {
  return *build_attachment_parser_auth_context(s.base(), std::string("tok"), std::nullopt,
                                               std::string(" c1 "));
}

OcrClientOptions no_wait() {
  OcrClientOptions o;
  // The pause between polls returns at once; tests that care about its length put in their own.
  o.sleep = [](std::chrono::milliseconds) {};
  return o;
}

TEST(OcrClient, credentials_are_normalised_or_absent) {
  auto a = build_attachment_parser_auth_context(std::string("  api.example.com/// "), std::string(" t "),
                                                std::string(" "), std::nullopt);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->auth_api_base, "https://api.example.com");
  EXPECT_EQ(a->auth_token, "t");
  EXPECT_FALSE(a->user_id);
  EXPECT_EQ(
      build_attachment_parser_auth_context(std::string("HTTP://x"), std::string("t"), {}, {})->auth_api_base,
      "https://HTTP://x");
  // Nothing is left once spaces and slashes are removed, so there is no context at all.
  EXPECT_FALSE(build_attachment_parser_auth_context(std::string(" // "), std::string("t"), {}, {}));
  EXPECT_FALSE(build_attachment_parser_auth_context(std::string("x"), std::string(""), {}, {}));
  EXPECT_EQ(parse_with_attachment_parser_api("b", "a.pdf", "", std::nullopt).error(),
            "missing auth context for attachment parser request");
}

TEST(OcrClient, mode_and_timeout_rules) {
  // The limit for PDF files is 20 MiB, 20 * 1024 * 1024 = 20971520, and that size itself already
  // uses a job. Other files switch at 32 MiB, 33554432. The name is trimmed and its case ignored,
  // as "A.PDF " shows.
  EXPECT_FALSE(should_use_attachment_parser_async("a.pdf", 20971519));
  EXPECT_TRUE(should_use_attachment_parser_async("a.pdf", 20971520));
  EXPECT_TRUE(should_use_attachment_parser_async("A.PDF ", 20971520));
  EXPECT_FALSE(should_use_attachment_parser_async("a.docx", 33554431));
  EXPECT_TRUE(should_use_attachment_parser_async("a.docx", 33554432));
  // The last value is 2^64, one more than an unsigned 64-bit number can hold; it must be rejected
  // and not wrap round to 0. Zero is no timeout either.
  for (const char* bad : {"0", "abc", "-5", "1.5", "18446744073709551616"}) {
    ScopedEnv env("ATTACHMENT_PARSER_TIMEOUT_MS", bad);
    EXPECT_FALSE(attachment_parser_timeout()) << bad;
  }
  for (const char* good : {"+1500", " 1500 "}) {
    ScopedEnv env("ATTACHMENT_PARSER_TIMEOUT_MS", good);
    EXPECT_EQ(attachment_parser_timeout(), std::chrono::milliseconds(1500)) << good;
  }
}

TEST(OcrClient, markdown_is_found_in_order) {
  using nlohmann::json;
  // A blank field does not end the search: output holds a space, so markdown is used.
  EXPECT_EQ(extract_markdown_from_ocr_payload(json{{"output", " "}, {"markdown", "Body"}}), "Body");
  EXPECT_FALSE(extract_markdown_from_ocr_payload(
      json{{"results", {{"b", {{"md_content", "x"}}}, {"a", {{"md_content", " "}}}}}}));
  // The results are visited in key order, so "a" comes before "b" although it is written second.
  // Here "a" is a number and is passed over; above it is an object with blank content, which ends
  // the search with nothing, even though "b" has text.
  EXPECT_EQ(extract_markdown_from_ocr_payload(json{{"results", {{"b", {{"md_content", "x"}}}, {"a", 1}}}}),
            "x");
}

// The status alone decides the text for 413, whatever the body says. HTML pages from 502 and 408
// are replaced by a readable sentence, because their markup would tell the user nothing. A JSON
// error gives its message, with the detail in brackets unless it is blank, and other plain bodies
// are passed on.
TEST(OcrClient, error_replies_are_reworded) {
  struct Case {
    long status;
    std::string body;
    std::string expected;
  } cases[] = {
      {413, "whatever",
       "OCR returned 413 Payload Too Large: size_exceeded: 文件过大，无法解析。attachment 为 100.0 MB，超过 "
       "OCR 解析上限 100 MB；请压缩或拆分后重试。"},
      {502, "<html><body>bad</body></html>",
       "OCR returned 502 Bad Gateway: service_error: OCR 服务异常，网关返回错误页面；请稍后重试。"},
      {504, " upstream: context deadline exceeded ",
       "OCR returned 504 Gateway Timeout: OCR upstream timeout (upstream: context deadline exceeded)"},
      {500, R"({"error":{"message":"boom","detail":" "}})", "OCR returned 500 Internal Server Error: boom"},
      {422, R"({"error":{"message":"bad","detail":"why"}})",
       "OCR returned 422 Unprocessable Entity: bad (why)"},
      {408, "<!DOCTYPE html><p>x",
       "OCR returned 408 Request Timeout: Corvane HTTP request timed out before parsing finished"},
      {408, "slow", "OCR returned 408 Request Timeout: slow"},
      {599, "odd", "OCR returned 599 <unknown status code>: odd"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(format_attachment_parser_error(c.status, c.body), c.expected) << c.status;
}

TEST(OcrClient, direct_request_sends_the_form_and_reads_the_provider) {
  // The success field is the string "no", not the boolean false, so the answer still counts as
  // good. The provider header has extra spaces and mixed case to show that it is trimmed and put
  // in lower case.
  ScriptedHttp server({{200, R"({"success":"no","markdown":"Title"})", "x-ocr-provider:  MixedCase \r\n"}});
  auto r = parse_with_attachment_parser_api("PDFBYTES", "a.pdf", "application/pdf", auth_for(server));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->markdown, "Title");
  EXPECT_EQ(r->provider, "mixedcase");
  auto seen = server.seen();
  ASSERT_EQ(seen.size(), 1u);
  const auto& head = seen[0].head;
  EXPECT_TRUE(head.starts_with("POST /api/meterly/ocr/parse HTTP/1.1"));
  auto bearer = head.find("Authorization: Bearer tok");
  auto user = head.find("X-Gatewyn-User-Id:");
  auto company = head.find("X-Gatewyn-Company-Id: c1");
  // find gives npos for a missing header, the largest value, so the chain also fails if the user
  // header is absent. It is sent even though auth_for sets no user id.
  EXPECT_TRUE(bearer < user && user < company) << head;
  // Checks the file part as one piece: name, file name, content type, blank line and bytes have to
  // follow each other exactly.
  EXPECT_NE(
      seen[0].body.find("name=\"file\"; filename=\"a.pdf\"\r\nContent-Type: application/pdf\r\n\r\nPDFBYTES"),
      std::string::npos);
  EXPECT_NE(seen[0].body.find("name=\"output_format\"\r\n\r\nmarkdown"), std::string::npos);
}

TEST(OcrClient, direct_failures_keep_their_texts) {
  struct Case {
    ScriptedReply reply;
    std::string expected;
    // Network is the default, since in these cases only the 401 is reported with another code.
    core::ErrorCode code = core::ErrorCode::network;
  } cases[] = {
      {{401, R"({"error":{"message":"bad token"}})"},
       "OCR returned 401 Unauthorized: bad token",
       core::ErrorCode::unauthorized},
      {{200, R"({"success":false,"error":"bad scan"})"}, "OCR response indicates failure: bad scan"},
      {{200, R"({"success":true})"}, "OCR response missing markdown output"},
      {{200, "not json"}, "parse OCR response failed: "},
      {{413, "{}"}, "OCR returned 413 Payload Too Large: size_exceeded"},
      {{422, R"({"error":{"message":"no OCR engine for images","detail":"text only"}})"},
       "OCR returned 422 Unprocessable Entity: no OCR engine for images (text only)"},
      {{500, R"({"error":{"message":"down"}})"}, "OCR returned 500 Internal Server Error: down"},
      {{502, "<!doctype html><title>x</title>"}, "OCR returned 502 Bad Gateway: service_error"},
  };
  for (const auto& c : cases) {
    // Each case has its own server, so a reply cannot carry over into the next one.
    ScriptedHttp server({c.reply});
    auto r = parse_with_attachment_parser_api("x", "a.docx", "", auth_for(server));
    ASSERT_FALSE(r);
    // Just the start is compared, because some messages go on with details, such as the JSON
    // parser's own text.
    EXPECT_TRUE(r.error().message.starts_with(c.expected)) << r.error();
    EXPECT_EQ(r.error().code, c.code) << c.expected;
  }
}

TEST(OcrClient, an_answer_larger_than_the_client_can_use_is_refused) {
  // The wrapping JSON adds 15 bytes, so this answer has 5015 bytes against a limit of 4096. The
  // second server's answer has 4015 and passes, which shows that the limit and not the format is
  // what refuses the first.
  ScriptedHttp server({{200, R"({"markdown":")" + std::string(5000, 'm') + R"("})"}});
  auto options = no_wait();
  options.max_answer_bytes = 4096;
  auto r = parse_with_attachment_parser_api("x", "a.pdf", "application/pdf", auth_for(server), options);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("the answer is larger than 4096 bytes"), std::string::npos) << r.error();
  ScriptedHttp fits({{200, R"({"markdown":")" + std::string(4000, 'm') + R"("})"}});
  EXPECT_TRUE(parse_with_attachment_parser_api("x", "a.pdf", "application/pdf", auth_for(fits), options));
}

AttachmentParserAuthContext auth_for(const LoopbackListener& l) {
  return *build_attachment_parser_auth_context(l.base(), std::string("tok"), std::nullopt, std::nullopt);
}

// The server's pace is the behaviour under test, so its pauses are real; the client's bounds are
// made small for the test to take about a second.
TEST(OcrClient, a_server_that_never_finishes_its_answer_is_left_within_the_bounds) {
  // A value from the environment could take the place of the short default set below.
  ScopedEnv unset("ATTACHMENT_PARSER_TIMEOUT_MS", nullptr);
  auto options = no_wait();
  // The two bounds are far enough apart to tell which one ended a request: the silent server runs
  // into the whole 1500 ms, the trickling one is dropped after about 400 ms.
  options.default_request_timeout = std::chrono::milliseconds(1500);
  options.low_speed_window = std::chrono::milliseconds(400);
  // Says nothing until the client gives up, or ten seconds have passed.
  LoopbackListener silent([](int c, const test_support::SeenRequest&) {
    timeval most{10, 0};
    ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &most, sizeof most);
    char b;
    // Reads until the client closes the connection or the receive timeout ends the wait, so the
    // handler does not outlive the request for long.
    while (::recv(c, &b, 1, 0) > 0) {
    }
  });
  // A head, then one byte of the body at a time, for ten seconds at most.
  LoopbackListener trickle([](int c, const test_support::SeenRequest&) {
    std::string head = "HTTP/1.1 200 X\r\nContent-Length: 100000\r\n\r\n{";
    test_support::send_all(c, head.data(), head.size());
    // One byte each 50 ms is 20 bytes a second, well below the 100 the client asks for. The loop
    // also stops once a send fails because the client has gone.
    for (int i = 0; i < 200 && ::send(c, " ", 1, MSG_NOSIGNAL) == 1; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  });
  struct Case {
    const LoopbackListener& server;
    std::string expected;
  } cases[] = {
      {silent, "OCR request failed: Operation timed out after "},
      {trickle, "OCR request failed: the transfer was slower than 100 bytes a second for 400 ms"},
  };
  for (const auto& c : cases) {
    auto r = parse_with_attachment_parser_api("x", "a.pdf", "application/pdf", auth_for(c.server), options);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message.starts_with(c.expected)) << r.error();
    // Both ways of running out of time carry the same code, so callers need not look at the text.
    EXPECT_EQ(r.error().code, core::ErrorCode::timeout) << c.expected;
  }
}

TEST(OcrClient, a_server_that_thinks_before_it_answers_is_not_taken_for_a_slow_one) {
  ScopedEnv unset("ATTACHMENT_PARSER_TIMEOUT_MS", nullptr);
  auto options = no_wait();
  // The server below waits 800 ms, four times this window, before its first byte. The request
  // succeeds only if the speed is not measured until the answer has begun.
  options.low_speed_window = std::chrono::milliseconds(200);
  LoopbackListener thinker([](int c, const test_support::SeenRequest&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    std::string reply = "HTTP/1.1 200 X\r\nContent-Length: 17\r\n\r\n{\"markdown\":\"ok\"}";
    test_support::send_all(c, reply.data(), reply.size());
  });
  auto r = parse_with_attachment_parser_api("x", "a.pdf", "application/pdf", auth_for(thinker), options);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->markdown, "ok");
}

TEST(OcrClient, job_mode_polls_until_done) {
  // Exactly the PDF limit, the smallest size that is sent as a job.
  std::string big(20 * 1024 * 1024, 'p');
  ScriptedHttp server(
      {{200, R"({"jobId":" job/1 ?"})"},
       {200, R"({"status":"queued"})"},
       {200, R"({"status":"running"})"},
       {200, R"({"status":"succeeded","body":"{\"output\":\"Done\",\"provider\":\" Deep \"}"})"}});
  int sleeps = 0;
  auto options = no_wait();
  options.sleep = [&](std::chrono::milliseconds d) {
    // The default interval between polls, which no_wait leaves alone.
    EXPECT_EQ(d, std::chrono::milliseconds(5000));
    ++sleeps;
  };
  auto r = parse_with_attachment_parser_api(big, "scan.pdf", "application/pdf", auth_for(server), options);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->markdown, "Done");
  EXPECT_EQ(r->provider, "deep");
  // There is a pause before each poll, the first included: one submit and three polls make four
  // requests and three pauses.
  EXPECT_EQ(sleeps, 3);
  auto seen = server.seen();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_TRUE(seen[0].head.starts_with("POST /api/meterly/ocr/parse/async "));
  // The id is trimmed and then encoded, so its slash, space and question mark stay within one path
  // segment and cannot change the address that is polled.
  EXPECT_TRUE(seen[1].head.starts_with("GET /api/meterly/ocr/parse/jobs/job%2F1%20%3F HTTP/1.1"))
      << seen[1].head;
}

TEST(OcrClient, job_mode_failures_and_deadline) {
  // Exactly 32 MiB, the limit for a file that is not a PDF, so each case goes through the job
  // path.
  std::string big(33554432, 'x');
  struct Case {
    std::vector<ScriptedReply> script;
    std::string expected;
  } cases[] = {
      {{{200, R"({"jobId":"j"})"}, {200, R"({"status":"failed","error":{"detail":"bad pages"}})"}},
       "OCR async job failed: bad pages"},
      {{{200, R"({"jobId":"j"})"}, {200, R"({"status":"Succeeded"})"}},
       "unexpected OCR async job status: Succeeded"},
      {{{200, R"({"jobId":" "})"}}, "OCR async submit response missing jobId"},
      {{{200, R"({"jobId":" .. "})"}}, "OCR async submit response has an invalid jobId: .."},
      {{{200, R"({"jobId":"."})"}}, "OCR async submit response has an invalid jobId: ."},
      {{{200, R"({"jobId":"j"})"}, {200, R"({"status":"succeeded"})"}},
       "OCR async job succeeded without body"},
  };
  for (auto& c : cases) {
    ScriptedHttp server(c.script);
    auto r = parse_with_attachment_parser_api(big, "a.bin", "", auth_for(server), no_wait());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.expected);
  }
  // The job's deadline runs on the test's clock, which each pause between polls moves on; the
  // requests themselves keep a whole minute, so a slow upload of the 20 MiB on a busy machine
  // does not end the job before its polls do.
  ScopedEnv env("ATTACHMENT_PARSER_TIMEOUT_MS", "60000");
  // The last reply repeats, so the job stays running for as long as the client asks.
  ScriptedHttp server({{200, R"({"jobId":"j"})"}, {200, R"({"status":"running"})"}});
  auto options = no_wait();
  // Each pause moves the clock on by 25 seconds: 25, 50, then 75, which is past the 60 second
  // deadline.
  options.poll_interval = std::chrono::milliseconds(25000);
  auto now = std::chrono::steady_clock::now();
  // Both functions refer to the same variable, so time moves on only when the client pauses,
  // however long the real requests take.
  options.now = [&now] { return now; };
  options.sleep = [&now](std::chrono::milliseconds pause) { now += pause; };
  auto r = parse_with_attachment_parser_api(std::string(20 * 1024 * 1024, 'p'), "a.pdf", "", auth_for(server),
                                            options);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "OCR async job timed out while polling");
}

}  // namespace
}  // namespace attachments
