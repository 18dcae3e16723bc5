// The native part of a sign-in: from the browser's callback request leaving the browser until the
// page's "auth:login-callback" event is emitted, the token stored in the keyring on the way
// (gnome-keyring on a private session bus). Target: at most 20 ms. The keyring write alone is
// measured beside it as the anchor.
//
// Usage: bench_signin_callback [rounds]   (default 30; re-runs itself inside a keyring session)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "account/fake_app.hpp"
#include "account/http_peer.hpp"
#include "account/keychain.hpp"
#include "account/login_wait.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using ms = std::chrono::duration<double, std::milli>;

class TimedApp : public account_test::FakeApp {
 public:
  void emit(std::string_view event, const nlohmann::ordered_json& payload) override {
    at = Clock::now();
    FakeApp::emit(event, payload);
  }
  Clock::time_point at;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("HALVON_BENCH_IN_KEYRING")) {
    setenv("HALVON_BENCH_IN_KEYRING", "1", 1);
    std::vector<char*> args = {const_cast<char*>("sh"), const_cast<char*>(HALVON_WITH_KEYRING), argv[0]};
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    execvp("sh", args.data());
    std::perror("sh");
    return 1;
  }
  int rounds = argc > 1 ? std::atoi(argv[1]) : 30;
  if (rounds < 3) rounds = 3;
  if (!account::keychain_set("bench_warmup", "x")) {
    std::fprintf(stderr, "no keyring answered\n");
    return 1;
  }
  std::vector<double> native, write_only;
  for (int i = 0; i < rounds; ++i) {
    auto t = Clock::now();
    (void)account::keychain_set("bench_anchor", "token-" + std::to_string(i));
    write_only.push_back(ms(Clock::now() - t).count());
  }
  for (int i = 0; i < rounds; ++i) {
    TimedApp app;
    auto listener = account::bind_login_callback_listener();
    if (!listener) return 1;
    uint16_t port = listener->port;
    account::LoginWaitContext ctx;
    ctx.app = &app;
    ctx.listener = std::move(*listener);
    ctx.trace_id = account::new_trace_id();
    ctx.env_key = "prod";
    ctx.token_account = "auth_token_personal_bench";
    ctx.locale = "en";
    ctx.timings.grace = std::chrono::milliseconds(0);
    std::string request = "GET /auth/login?token=bench-token-" + std::to_string(i) +
                          "&trace_id=" + ctx.trace_id + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    std::jthread wait([ctx = std::move(ctx)]() mutable { account::run_login_wait(std::move(ctx)); });
    auto sent = Clock::now();
    (void)account_test::http_exchange(port, request);
    if (!app.wait_for_events(1)) return 1;
    native.push_back(ms(app.at - sent).count());
  }
  double m = median(native);
  std::printf(
      "sign-in callback, request sent -> token stored -> event emitted: median %.2f ms, max %.2f ms (%d "
      "rounds)\n",
      m, *std::max_element(native.begin(), native.end()), rounds);
  std::printf("anchor: keyring write alone: median %.2f ms\n", median(write_only));
  std::printf("target: at most 20 ms: %s\n", m <= 20.0 ? "met" : "NOT met");
  return m <= 20.0 ? 0 : 2;
}
