// The native part of a sign-in: from the browser's callback request leaving the browser until the
// page's "auth:login-callback" event is emitted, the token stored in the keyring on the way
// (gnome-keyring on a private session bus). Target: at most 20 ms. The keyring write alone is
// measured beside it as the anchor, in interleaved rounds with the order flipped (medians).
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
#include "bench/rounds.hpp"

namespace {

using bench::Clock;
using ms = std::chrono::duration<double, std::milli>;

class TimedApp : public account_test::FakeApp {
 public:
  void emit(std::string_view event, const nlohmann::ordered_json& payload) override {
    at = Clock::now();
    FakeApp::emit(event, payload);
  }
  Clock::time_point at;
};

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
  bool failed = false;
  auto write_only_once = [](int i) {
    auto t = Clock::now();
    (void)account::keychain_set("bench_anchor", "token-" + std::to_string(i));
    return bench::ms_since(t);
  };
  auto callback_once = [&failed](int i) {
    TimedApp app;
    auto listener = account::bind_login_callback_listener();
    if (!listener) {
      failed = true;
      return 0.0;
    }
    uint16_t port = listener->port;
    account::LoginWaitContext ctx;
    ctx.app = &app;
    ctx.listener = std::move(*listener);
    ctx.trace_id = account::new_trace_id();
    ctx.env_key = "prod";
    ctx.token_account = "auth_token_personal_bench";
    ctx.locale = "en";
    ctx.timings.grace = std::chrono::milliseconds(0);
    std::string request = "GET /auth/login?token=bench-token-" + std::to_string(i + 1000) +
                          "&trace_id=" + ctx.trace_id + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    std::jthread wait([ctx = std::move(ctx)]() mutable { account::run_login_wait(std::move(ctx)); });
    auto sent = Clock::now();
    (void)account_test::http_exchange(port, request);
    if (!app.wait_for_events(1)) failed = true;
    return ms(app.at - sent).count();
  };
  auto samples =
      bench::interleaved({{"callback", callback_once}, {"keyring write", write_only_once}}, rounds, 1);
  if (failed) return 1;
  const auto& native = samples[0];
  const auto& write_only = samples[1];
  double m = bench::median(native);
  std::printf(
      "sign-in callback, request sent -> token stored -> event emitted: median %.2f ms, max %.2f ms (%d "
      "rounds)\n",
      m, *std::max_element(native.begin(), native.end()), rounds);
  std::printf("anchor: keyring write alone: median %.2f ms\n", bench::median(write_only));
  std::printf("target: at most 20 ms: %s\n", m <= 20.0 ? "met" : "NOT met");
  bench::figure("sign-in callback to event, token stored (anchor: keyring write alone) (ms)", m,
                bench::median(write_only), "<= 20 ms", m <= 20.0);
  return m <= 20.0 ? 0 : 2;
}
