#pragma once
// The wait of one sign-in attempt: serves its loopback listener until a callback decides it (and
// 60 s of grace after that), until 300 s have passed, until the listener fails or until the page
// cancels it; stores the token and tells the page. And the shorter wait of a sign-out for its
// activation request.
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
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

// A running wait's entry in the list that cancel_login_waits walks.
struct WaitRegistration;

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
  // Set by start_login_wait before the task starts, so that a cancel right after the command
  // answered still finds the wait; run_login_wait makes one when it is empty.
  std::shared_ptr<WaitRegistration> registration;
};

// Runs the whole wait on the calling thread.
void run_login_wait(LoginWaitContext ctx);
// Runs it as a task of its own; the caller does not wait for it.
bool start_login_wait(LoginWaitContext ctx);

// Ends every sign-in wait still running: each closes its listener and emits nothing more, so a
// callback that arrives later is refused. Returns once they have all ended (or `limit` passed),
// with how many there were.
std::size_t cancel_login_waits(std::chrono::milliseconds limit = std::chrono::seconds{5});

// The sign-out's wait: "/auth/activate-app" brings the main window forward and ends it.
void run_activate_listener(core::AppHandle* app, Listener listener, std::chrono::milliseconds limit,
                           std::chrono::milliseconds read_deadline = std::chrono::milliseconds{3'000});
bool start_activate_listener(core::AppHandle* app, Listener listener);

// 128 random bits as 32 lower-case hex digits, from the system's random source.
std::string new_trace_id();

}  // namespace account
