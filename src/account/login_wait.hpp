#pragma once
// The wait of one sign-in attempt: serves its loopback listener until a callback decides it (and
// decides it (and 60 s of grace after that), until 300 s have passed, or until the listener fails; stores the
// token and tells the page. And the shorter wait of a sign-out for its activation request.
#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "callback_server.hpp"
#include "core/result.hpp"

namespace core {
class AppHandle;
}

namespace account {

struct WaitTimings {
  std::chrono::milliseconds total{300'000};
  std::chrono::milliseconds grace{60'000};
  // How long one connection may take to send its request head; others are served meanwhile.
  std::chrono::milliseconds read_deadline{3'000};
};

using TokenWriter = std::function<core::Expected<void>(std::string_view account, std::string_view value)>;

struct LoginWaitContext {
  core::AppHandle* app = nullptr;
  Listener listener;
  std::string callback_url;
  std::string trace_id;
  std::string env_key;
  std::string token_account;
  std::string locale;
  std::string member_centre_url;
  bool personal = true;
  WaitTimings timings;
  TokenWriter write_secret;    // empty: the keyring
  std::optional<uid_t> owner;  // whose browser may answer; empty: this process's user
};

// Runs the whole wait on the calling thread.
void run_login_wait(LoginWaitContext ctx);
// Runs it as a task of its own; the caller does not wait for it.
bool start_login_wait(LoginWaitContext ctx);

// The sign-out's wait: "/auth/activate-app" brings the main window forward and ends it.
void run_activate_listener(core::AppHandle* app, Listener listener, std::chrono::milliseconds limit,
                           std::chrono::milliseconds read_deadline = std::chrono::milliseconds{3'000});
bool start_activate_listener(core::AppHandle* app, Listener listener);

// 128 random bits as 32 lower-case hex digits, from the system's random source.
std::string new_trace_id();

}  // namespace account
