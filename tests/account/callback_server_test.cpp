// The sign-in wait against a fake browser: what each request gets, what is stored and which
// events reach the page.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "account/login_wait.hpp"
#include "fake_app.hpp"
#include "http_peer.hpp"

namespace {

using namespace std::chrono_literals;
using account_test::FakeApp;
using account_test::get;

// One sign-in wait on its own thread. The jthread joins when it is destroyed, and it is declared
// after app, m and stored, so these outlive the wait that uses them. The write callback holds a
// pointer to this object, so it must stay in place once started. Set fail_writes and owner before
// start: owner is copied into the context there, and fail_writes is read without the lock.
struct Attempt {
  FakeApp app;
  std::mutex m;
  std::map<std::string, std::string> stored;
  uint16_t port = 0;
  std::string trace = "0123456789abcdef0123456789abcdef";
  std::jthread thread;
  bool fail_writes = false;
  std::optional<uid_t> owner;

  // The listener is bound on the calling thread, so the port is known and connections can queue
  // even before the new thread runs. A failed ASSERT returns from start alone, not from the test
  // that called it.
  void start(account::WaitTimings timings) {
    auto listener = account::bind_login_callback_listener();
    ASSERT_TRUE(listener) << listener.error();
    port = listener->port;
    account::LoginWaitContext ctx;
    ctx.app = &app;
    ctx.listener = std::move(*listener);
    ctx.callback_url = "http://127.0.0.1:" + std::to_string(port) + "/auth/login?trace_id=" + trace;
    ctx.trace_id = trace;
    ctx.env_key = "prod";
    ctx.token_account = "auth_token_personal";
    ctx.locale = "en";
    ctx.member_centre_url = "http://127.0.0.1:18081/account?x=\"<b>\"";
    ctx.timings = timings;
    ctx.owner = owner;
    // This runs on the wait thread while the test may be calling secrets(), hence the lock around
    // the map. A failing write returns before it touches the map, so stored stays empty.
    ctx.write_secret = [this](std::string_view acc, std::string_view value) -> core::Expected<void> {
      if (fail_writes) return core::fail(core::ErrorCode::failed, "keychain write error");
      std::lock_guard lock(m);
      stored[std::string(acc)] = std::string(value);
      return {};
    };
    // The lambda is mutable because the context it owns is moved once more, into run_login_wait.
    thread = std::jthread([ctx = std::move(ctx)]() mutable { account::run_login_wait(std::move(ctx)); });
  }
  // Returns a copy, so the caller can inspect it without the lock while the wait goes on.
  std::map<std::string, std::string> secrets() {
    std::lock_guard lock(m);
    return stored;
  }
};

const account::WaitTimings kQuick{5000ms, 300ms, 500ms};

TEST(CallbackServer, answers_each_request_by_the_rules_and_stores_the_token_before_the_event) {
  Attempt a;
  a.start(kQuick);
  struct Case {
    std::string target, method, expect;
  };
  const std::string trace = "trace_id=" + a.trace;
  // All six requests go to the same wait, one after the other, so none of them may end the
  // attempt. The two failures differ from a real callback only in their trace id, which shows that
  // a token alone decides nothing.
  const std::vector<Case> cases = {
      {"/favicon.ico?x=1", "GET", "HTTP/1.1 204 No Content"},
      {"/auth/activate-app?y", "POST", "{\"ok\":true}"},
      {"auth/login?token=t&" + trace, "GET", "Waiting for sign-in"},    // no leading "/"
      {"/auth/login?token=t&trace_id=other", "GET", "Sign-in failed"},  // a foreign attempt
      {"/auth/login?token=t", "GET", "Sign-in failed"},                 // no trace id
      {"/auth/login?" + trace, "GET", "Waiting for sign-in"},           // nothing decisive yet
  };
  for (const auto& c : cases)
    EXPECT_NE(get(a.port, c.target, c.method).find(c.expect), std::string::npos) << c.target;
  EXPECT_TRUE(a.secrets().empty());
  EXPECT_TRUE(a.app.events().empty());
  // The one activation comes from the POST to /auth/activate-app. The other five requests must not
  // raise the window.
  EXPECT_EQ(a.app.activations(), 1);

  // The path is not one of the known ones: a token with the right trace id is enough. The value
  // decodes to " tok+1 " and is trimmed to "tok+1". The plus has to be sent as %2B, since a bare
  // one stands for a space in a form-encoded query.
  auto page = get(a.port, "/elsewhere?token=%20tok%2B1%20&google_access_token=g&" + trace);
  EXPECT_NE(page.find("Sign-in complete"), std::string::npos);
  // The member-centre address is shown escaped.
  EXPECT_NE(page.find("x=&quot;&lt;b&gt;&quot;"), std::string::npos);
  EXPECT_EQ(page.find("<b>"), std::string::npos);
  // The token is stored before the event goes out, so once the event has been seen the map can be
  // read without further waiting.
  ASSERT_TRUE(a.app.wait_for_events(1));
  EXPECT_EQ(a.secrets().at("auth_token_personal"), "tok+1");
  EXPECT_EQ(a.secrets().at("google_access_token"), "g");
  auto [name, payload] = a.app.events().at(0);
  EXPECT_EQ(name, "auth:login-callback");
  // With no code in the callback the member is still there, as null. Comparing as nlohmann::json
  // ignores the order of the keys.
  EXPECT_EQ(payload, (nlohmann::json{{"traceId", a.trace}, {"hasGoogleToken", true}, {"code", nullptr}}));

  // Within the grace window the same callback gets the page again and no second event.
  EXPECT_NE(get(a.port, "/auth/login?token=x&" + trace).find("Sign-in complete"), std::string::npos);
  // After the join no more events can arrive, so the count below is final.
  a.thread.join();
  EXPECT_EQ(a.app.events().size(), 1u);
  EXPECT_EQ(account_test::connect_loopback(a.port), -1);  // the listener is gone
}

TEST(CallbackServer, an_idle_connection_does_not_stall_the_sign_in) {
  Attempt a;
  a.start(kQuick);
  // This connection sends nothing and stays open until the end of the test, so the real callback
  // has to be answered beside it.
  int idle = account_test::connect_loopback(a.port);
  ASSERT_GE(idle, 0);
  auto start = std::chrono::steady_clock::now();
  // The code is trimmed to "abc". The token is blank after decoding, which counts as no token, so
  // the sign-in succeeds on the code alone.
  auto page = get(a.port, "/auth/login?code=%20abc%20&token=%20&trace_id=" + a.trace);
  EXPECT_NE(page.find("Sign-in complete"), std::string::npos);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  ASSERT_TRUE(a.app.wait_for_events(1));
  EXPECT_EQ(a.app.events()[0].second,
            (nlohmann::json{{"traceId", a.trace}, {"hasGoogleToken", false}, {"code", "abc"}}));
  EXPECT_TRUE(a.secrets().empty());  // a code alone stores nothing
  ::close(idle);
}

// Sends `request` from a child process running as `uid`; true when the answer has `expect`.
bool exchange_as(uid_t uid, uint16_t port, const std::string& request, const char* expect) {
  // A separate process is needed because user ids belong to the whole process: changing them here
  // would change them for the wait thread too. In the child the group ids go first, since giving
  // up root takes away the right to change them.
  pid_t pid = ::fork();
  if (pid == 0) {
    // Only plain system calls from here on: the parent has threads.
    if (::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0) ::_exit(2);
    int fd = account_test::connect_loopback(port);
    if (fd < 0) ::_exit(3);
    (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    // A static buffer needs no heap, whose lock another thread may have held at the moment of the
    // fork. One byte is kept back for the terminator that strstr relies on.
    static char answer[65536];
    std::size_t got = 0;
    ssize_t n;
    while (got < sizeof answer - 1 && (n = ::recv(fd, answer + got, sizeof answer - 1 - got, 0)) > 0)
      got += static_cast<std::size_t>(n);
    answer[got] = 0;
    ::_exit(std::strstr(answer, expect) ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child that could not switch user, could not connect, got another answer or died from a
  // signal gives false alike.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(CallbackServer, another_user_cannot_answer_the_callback) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  Attempt a;
  a.start(kQuick);
  // The request has a token, a code and the right trace id, so the sender's user is the only
  // ground left for refusing it.
  const std::string theirs = "GET /auth/login?token=theirs&code=c&trace_id=" + a.trace + " HTTP/1.1\r\n\r\n";
  EXPECT_TRUE(exchange_as(65534, a.port, theirs, "HTTP/1.1 403 Forbidden"));
  EXPECT_TRUE(a.secrets().empty());
  EXPECT_TRUE(a.app.events().empty());

  // The attempt is still open for its own user.
  EXPECT_NE(get(a.port, "/auth/login?token=mine&trace_id=" + a.trace).find("Sign-in complete"),
            std::string::npos);
  ASSERT_TRUE(a.app.wait_for_events(1));
  EXPECT_EQ(a.secrets().at("auth_token_personal"), "mine");
  EXPECT_EQ(a.app.events()[0].second["code"], nullptr);
}

TEST(CallbackServer, serves_only_its_owner_and_reads_the_kernel_table) {
  Attempt a;
  // Shifting the expected owner instead of the sender tests the refusal without root. It must be
  // set before start, which copies it.
  a.owner = ::geteuid() + 1;  // this process now counts as a stranger
  a.start({500ms, 300ms, 200ms});
  auto page = get(a.port, "/auth/login?token=t&trace_id=" + a.trace);
  EXPECT_NE(page.find("HTTP/1.1 403 Forbidden"), std::string::npos);
  // The refused request does not end the attempt, so the join lasts until the 500 ms limit. That
  // limit is reported in whole seconds, hence the 0 in the message.
  a.thread.join();
  EXPECT_TRUE(a.secrets().empty());
  EXPECT_EQ(a.app.events().at(0).second["message"], "login callback timeout after 0 seconds");

  sockaddr_in peer{}, local{};
  peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  peer.sin_port = htons(0xA1B2);
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  local.sin_port = htons(0x1F90);
  char peer_hex[9], local_hex[9];
  std::snprintf(peer_hex, sizeof peer_hex, "%08X", static_cast<unsigned>(peer.sin_addr.s_addr));
  std::snprintf(local_hex, sizeof local_hex, "%08X", static_cast<unsigned>(local.sin_addr.s_addr));
  auto row = [&](const char* from, const char* from_port, const char* to, const char* to_port, int uid) {
    return std::string("  1: ") + from + ":" + from_port + " " + to + ":" + to_port +
           " 01 00000000:00000000 00:00000000 00000000 " + std::to_string(uid) + " 0 12345 1\n";
  };
  std::string table = "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid\n";
  // Both ends of a loopback connection are listed. Only the row with the peer's address first and
  // ours second names the peer's user, so the answer must be 1000. A 0 would mean the ends were
  // swapped, and a 7 that the port A1B3 was taken for A1B2.
  table += row(local_hex, "1F90", peer_hex, "A1B2", 0);     // our own end
  table += row(peer_hex, "A1B3", local_hex, "1F90", 7);     // another connection
  table += row(peer_hex, "A1B2", local_hex, "1F90", 1000);  // the peer's end
  EXPECT_EQ(account::tcp_peer_uid_from_table(table, peer, local), 1000u);
  // No row has this port, so there is no user to report. The result is empty rather than 0, which
  // would be root.
  peer.sin_port = htons(0xA1B4);
  EXPECT_EQ(account::tcp_peer_uid_from_table(table, peer, local), std::nullopt);
  EXPECT_EQ(account::tcp_peer_uid_from_table("garbage\n\n", peer, local), std::nullopt);
}

TEST(CallbackServer, a_flood_of_idle_connections_does_not_hold_the_callback) {
  Attempt a;
  // Idle connections would each hold a one-at-a-time server for a minute.
  a.start({120s, 300ms, 60s});
  std::vector<int> idle;
  for (int i = 0; i < 100; ++i) {
    int fd = account_test::connect_loopback(a.port);
    if (fd >= 0) idle.push_back(fd);
  }
  // Some of the hundred connections may fail, but at least 64 must be open for the flood to count.
  EXPECT_GE(idle.size(), 64u);
  EXPECT_NE(get(a.port, "/auth/login?token=mine&trace_id=" + a.trace).find("Sign-in complete"),
            std::string::npos);
  ASSERT_TRUE(a.app.wait_for_events(1));
  EXPECT_EQ(a.secrets().at("auth_token_personal"), "mine");
  a.thread.join();  // the grace window ends despite the idle ones
  // The idle connections are closed only after the join, so the wait has ended while they were
  // still open.
  for (int fd : idle) ::close(fd);
}

TEST(CallbackServer, ends_with_one_error_event_on_the_time_limit_or_a_bare_success) {
  {
    Attempt a;
    a.start({200ms, 300ms, 100ms});
    a.thread.join();
    ASSERT_EQ(a.app.events().size(), 1u);
    EXPECT_EQ(a.app.events()[0].first, "auth:login-error");
    EXPECT_EQ(a.app.events()[0].second["message"], "login callback timeout after 0 seconds");
  }
  {
    Attempt a;
    a.start(kQuick);
    // The trace id is right and success is claimed, but without a token or code there is nothing
    // to sign in with. This ends the attempt at once with an error, unlike a callback that carries
    // the trace id alone.
    EXPECT_NE(get(a.port, "/auth/login?login=SUCCESS&trace_id=" + a.trace).find("Sign-in failed"),
              std::string::npos);
    a.thread.join();
    ASSERT_EQ(a.app.events().size(), 1u);
    EXPECT_EQ(a.app.events()[0].second["message"],
              "login callback completed without token/code; trace_id=" + a.trace);
  }
  {
    Attempt a;
    a.fail_writes = true;
    a.start(kQuick);
    EXPECT_NE(get(a.port, "/auth/login?token=t&trace_id=" + a.trace).find("Sign-in failed"),
              std::string::npos);
    // The repeated callback gets the failure page again, and the single event counted below shows
    // that it is not reported twice.
    EXPECT_NE(get(a.port, "/auth/login?token=t&trace_id=" + a.trace).find("Sign-in failed"),
              std::string::npos);
    a.thread.join();
    ASSERT_EQ(a.app.events().size(), 1u);
    EXPECT_EQ(a.app.events()[0].second["message"], "failed to persist login token: keychain write error");
  }
}

TEST(CallbackServer, a_cancelled_wait_closes_its_listener_and_stays_silent) {
  Attempt a;
  // Both long limits are a minute, so a join that returns promptly can only be due to the cancel.
  a.start({60'000ms, 60'000ms, 500ms});
  // A foreign trace proves the wait is serving before it is cancelled.
  EXPECT_NE(get(a.port, "/auth/login?token=t&trace_id=other").find("Sign-in failed"), std::string::npos);
  // The call takes no argument and counts the waits it cancelled, so the 1 also relies on the
  // earlier tests having joined theirs.
  EXPECT_EQ(account::cancel_login_waits(), 1u);
  // Once cancel returns the listener is closed: a late callback cannot sign in.
  EXPECT_EQ(account_test::connect_loopback(a.port), -1);
  a.thread.join();
  EXPECT_TRUE(a.app.events().empty());
  EXPECT_TRUE(a.secrets().empty());
  EXPECT_EQ(account::cancel_login_waits(), 0u);
}

TEST(CallbackServer, the_sign_out_listener_ends_on_activation_only) {
  FakeApp app;
  auto listener = account::bind_login_callback_listener();
  ASSERT_TRUE(listener);
  uint16_t port = listener->port;
  // The thread is declared after app, so it is joined before app is destroyed, even when an
  // assertion leaves the test early.
  std::jthread t([&, l = std::move(*listener)]() mutable {
    account::run_activate_listener(&app, std::move(l), 5s, 200ms);
  });
  EXPECT_NE(get(port, "/").find("204"), std::string::npos);
  EXPECT_NE(get(port, "/favicon.ico").find("204"), std::string::npos);
  EXPECT_EQ(app.activations(), 0);
  EXPECT_NE(get(port, "/auth/activate-app?from=page", "POST").find("{\"ok\":true}"), std::string::npos);
  t.join();
  EXPECT_EQ(app.activations(), 1);
  EXPECT_EQ(account_test::connect_loopback(port), -1);
}

TEST(CallbackServer, trace_ids_are_128_random_bits) {
  auto a = account::new_trace_id();
  auto b = account::new_trace_id();
  // 32 hexadecimal digits of 4 bits each make 128 bits. Two equal ids in a row are too unlikely to
  // make the next check flaky.
  EXPECT_EQ(a.size(), 32u);
  EXPECT_NE(a, b);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
}

}  // namespace
