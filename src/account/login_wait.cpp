/*
 * Serves a sign-in's loopback listener until the attempt is settled, stores the token it brings
 * and emits the result to the page. start_login_wait registers the attempt and spawns
 * run_login_wait, which runs accept_loop, closes the listener, reads the cancel flag and
 * unregisters, in that order. The registrations are shared between threads under one mutex:
 * cancel_login_waits flags and wakes them, then sleeps until they report that they have ended. A
 * sign-out has a simpler listener that is not registered, so a cancel does not reach it.
 */
#include "login_wait.hpp"

#include <sys/eventfd.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <iostream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "core/app_handle.hpp"
#include "core/runtime.hpp"
#include "core/text.hpp"
#include "flavor.hpp"
#include "keychain.hpp"
#include "url.hpp"

namespace account {

// The flags are guarded by WaitList::m. The waiting thread may read wake_fd without the lock,
// because after registration only unregister_wait changes it, and that runs once serving is over.
struct WaitRegistration {
  int wake_fd = -1;  // an eventfd; -1 when none could be made (the wait then ends on its own time)
  bool cancelled = false;
  // Set after the listener has closed; this is what a cancel sleeps on.
  bool ended = false;
};

namespace {

// The sign-in waits still running, for cancel_login_waits.
struct WaitList {
  std::mutex m;
  std::condition_variable cv;
  // Shared ownership lets a cancel go on reading an entry that its wait has already erased from
  // here.
  std::vector<std::shared_ptr<WaitRegistration>> waits;
};

// Built on first use; the language makes that initialisation safe when several threads arrive
// together.
WaitList& wait_list() {
  static WaitList list;
  return list;
}

std::shared_ptr<WaitRegistration> register_wait() {
  auto entry = std::make_shared<WaitRegistration>();
  // An eventfd keeps its count, so a wake written before the loop starts polling is still pending
  // when it does. Close-on-exec keeps the descriptor out of programs this process starts.
  entry->wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  auto& list = wait_list();
  std::lock_guard lock(list.m);
  list.waits.push_back(entry);
  return entry;
}

bool was_cancelled(const WaitRegistration& entry) {
  // The flag is written by the cancelling thread, so it is read under the same lock.
  std::lock_guard lock(wait_list().m);
  return entry.cancelled;
}

// Called once the listener is closed: from here on a cancel has nothing left to wait for.
void unregister_wait(const std::shared_ptr<WaitRegistration>& entry) {
  auto& list = wait_list();
  std::lock_guard lock(list.m);
  // Later cancels no longer see the entry; one that copied it earlier learns of the end through
  // `ended`.
  std::erase(list.waits, entry);
  entry->ended = true;
  // Under the lock, so that a cancel never writes to a descriptor that is already closed.
  if (entry->wake_fd >= 0) ::close(entry->wake_fd);
  entry->wake_fd = -1;
  // Several cancels may be sleeping at once, each on its own set of waits, so all of them are
  // woken.
  list.cv.notify_all();
}

using Clock = std::chrono::steady_clock;
// Event payloads, written with their members in the order they are built.
using Json = nlohmann::ordered_json;

void emit(core::AppHandle* app, std::string_view event, const Json& payload) {
  if (app) app->emit(event, payload);
}

// Without a main window this does nothing, and the callers still answer the request as ok.
void activate(core::AppHandle* app) {
  if (app && app->has_main_window()) app->activate_main_window();
}

// A target in path form or absolute form; anything else is no callback.
std::optional<Url> parse_callback_request_url(std::string_view target, uint16_t port) {
  auto t = core::text::trim(target);
  if (t.empty()) return std::nullopt;
  if (t.starts_with("http://") || t.starts_with("https://")) {
    auto u = Url::parse(t);
    if (!u) return std::nullopt;
    // `*u` is part of a local rather than the local itself, so without the move the Url would be
    // copied.
    return std::move(*u);
  }
  if (t.starts_with("/")) {
    // The path form has no scheme or host, so the listener's own are put in front to let
    // Url::parse read the query.
    auto u = Url::parse("http://127.0.0.1:" + std::to_string(port) + std::string(t));
    if (!u) return std::nullopt;
    return std::move(*u);
  }
  return std::nullopt;
}

// For a success the payload is the event sent to the page; for a failure it is null and the
// message says why.
struct Outcome {
  bool success = false;
  Json payload;
  std::string message;
};

// Decided means a successful callback. Failed covers a token that could not be stored, and also
// serving that stopped early with nothing decided, in which case there is no outcome.
enum class LoopEnd { Decided, Failed, Error };
struct LoopResult {
  LoopEnd end;
  std::string message;  // for Error
  std::optional<Outcome> outcome;
};

// Makes a missing parameter and an empty one look the same to the checks that follow.
std::string str(const std::optional<std::string>& v) { return v.value_or(""); }

}  // namespace

std::string new_trace_id() {
  unsigned char bytes[16];
  std::size_t got = 0;
  // getrandom may return fewer bytes than asked, or -1 when a signal interrupts it. Short reads
  // advance `got` and failed calls are repeated, so the buffer is full on leaving the loop.
  while (got < sizeof bytes) {
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
  }
  return core::text::hex_lower({reinterpret_cast<const char*>(bytes), sizeof bytes});
}

namespace {

// The accept loop; nothing when the overall time limit struck.
std::optional<LoopResult> accept_loop(LoginWaitContext& ctx, Clock::time_point hard_limit) {
  // Once set, later callbacks with this trace id are answered from it and not processed again.
  std::optional<Outcome> decided;
  std::optional<Clock::time_point> grace_start;
  // Set when the wait must stop at once, with no grace period.
  std::optional<LoopResult> ended;
  bool callback_sent = false;
  bool error_sent = false;
  TokenWriter writer = ctx.write_secret ? ctx.write_secret : TokenWriter(keychain_set);

  // A callable rather than a fixed time, because a decision moves the deadline. With the default
  // timings, a decision at 100 s gives 160 s, while one at 280 s would give 340 s and is held to
  // 300 s.
  auto limit = [&] {
    if (grace_start) return std::min(hard_limit, *grace_start + ctx.timings.grace);
    return hard_limit;
  };
  ServeOptions options;
  options.read_deadline = ctx.timings.read_deadline;
  options.owner = ctx.owner;
  options.wake_fd = ctx.registration->wake_fd;
  auto served = serve_connections(
      ctx.listener, limit, options, [&](const Socket& conn, const core::Expected<std::string>& head) {
        // A connection that sends no readable head must not end the sign-in, so it gets the
        // waiting page and serving goes on.
        if (!head) {
          write_login_waiting_response(conn);
          return Served::Continue;
        }
        auto target = parse_http_target(*head);
        if (!target) {
          write_login_waiting_response(conn);
          return Served::Continue;
        }
        // The query can hold the token or the code, so it is cut off before the target is logged.
        std::cerr << "[auth] callback request target=" << without_query(*target) << "\n";
        // Browsers ask for the icon on their own and without a trace id, so it is answered before
        // the id is checked.
        if (target->starts_with("/favicon.ico")) {
          write_no_content_response(conn);
          return Served::Continue;
        }
        // Brings the window forward without touching `decided`, so the sign-in is still awaited
        // afterwards.
        if (target->starts_with("/auth/activate-app")) {
          activate(ctx.app);
          write_json_ok_response(conn);
          return Served::Continue;
        }
        auto url = parse_callback_request_url(*target, ctx.listener.port);
        if (!url) {
          std::cerr << "[auth] invalid callback request target format: " << without_query(*target) << "\n";
          write_login_waiting_response(conn);
          return Served::Continue;
        }
        auto raw_trace = parse_query_param(*url, "trace_id");
        // A tab left from another attempt gets the failure page, but `decided` stays as it is, so
        // the current attempt goes on.
        if (!raw_trace || core::text::trim(*raw_trace) != ctx.trace_id) {
          write_login_callback_response(conn, ctx.locale, false, ctx.personal, ctx.member_centre_url);
          return Served::Continue;
        }
        // A reloaded callback shows the same result again. Nothing is stored twice, and the grace
        // period is not extended because grace_start stays put.
        if (decided) {
          std::cerr << "[auth] duplicate " << (decided->success ? "" : "failed ")
                    << "callback request during grace window: " << without_query(*target) << "\n";
          write_login_callback_response(conn, ctx.locale, decided->success, ctx.personal,
                                        ctx.member_centre_url);
          return Served::Continue;
        }
        std::string token(core::text::trim(str(parse_query_param(*url, "token"))));
        auto code = non_empty_string(str(parse_query_param(*url, "code")));
        auto google = non_empty_string(str(parse_query_param(*url, "google_access_token")));
        bool login_success =
            core::text::ascii_lower(core::text::trim(str(parse_query_param(*url, "login")))) == "success";

        // Without a token or code there is nothing to sign in with. If the server still claims
        // success, waiting longer is pointless and the loop ends; otherwise a later callback may
        // bring them.
        if (token.empty() && !code) {
          if (login_success) {
            std::string msg = "login callback completed without token/code; trace_id=" + *raw_trace;
            std::cerr << "[auth] " << msg << "\n";
            write_login_callback_response(conn, ctx.locale, false, ctx.personal, ctx.member_centre_url);
            // Only recorded here; run_login_wait emits the error event for it.
            ended = LoopResult{LoopEnd::Error, msg, {}};
            return Served::Stop;
          }
          std::cerr << "[auth] callback received without token/code, continue waiting\n";
          write_login_waiting_response(conn);
          return Served::Continue;
        }

        // A decisive callback.
        if (!token.empty()) {
          // Stored before the success page is written, so the browser never reports a sign-in
          // whose token was lost. A callback with only a code skips this step.
          auto stored = writer(ctx.token_account, token);
          if (!stored) {
            std::string msg = "failed to persist login token: " + stored.error().message;
            std::cerr << "[auth] " << msg << "\n";
            write_login_callback_response(conn, ctx.locale, false, ctx.personal, ctx.member_centre_url);
            if (!error_sent) {
              // Emitted here because run_login_wait stays silent when the loop ends as Failed.
              emit(ctx.app, "auth:login-error", Json{{"message", msg}});
              error_sent = true;
            }
            // A failed store is a decision too: repeats during the grace period get the failure
            // page and the write is not retried.
            decided = Outcome{false, nullptr, msg};
            grace_start = Clock::now();
            return Served::Continue;
          }
        }
        // A failure to store this token is ignored and does not undo the sign-in. hasGoogleToken
        // therefore says that one arrived, not that it was saved.
        if (google) (void)writer(keychain_google_account_for_env(ctx.env_key), *google);
        std::cerr << "[auth] callback received, env=" << ctx.env_key << ", locale=" << ctx.locale
                  << ", account=" << ctx.token_account << ", trace_id=" << *raw_trace
                  << ", has_google_token=" << (google ? "true" : "false")
                  << ", has_code=" << (code ? "true" : "false")
                  << ", token_persisted=" << (token.empty() ? "false" : "true") << "\n";
        write_login_callback_response(conn, ctx.locale, true, ctx.personal, ctx.member_centre_url);
        auto trace = non_empty_string(*raw_trace);
        // The login token is left out of the event, while the code is handed over as received.
        // Absent values are sent as null, so the members are the same for each callback.
        Json payload = {{"traceId", trace ? Json(*trace) : Json(nullptr)},
                        {"hasGoogleToken", google.has_value()},
                        {"code", code ? Json(*code) : Json(nullptr)}};
        if (!callback_sent) {
          emit(ctx.app, "auth:login-callback", payload);
          callback_sent = true;
        }
        decided = Outcome{true, payload, ""};
        // Starts the grace period, during which the listener still answers reloads and activation
        // requests.
        grace_start = Clock::now();
        return Served::Continue;
      });
  if (!served)
    return LoopResult{LoopEnd::Error, "login callback accept failed: " + served.error().message, {}};
  if (ended) return ended;
  if (limit() == hard_limit && Clock::now() >= hard_limit) return std::nullopt;
  if (decided && decided->success) return LoopResult{LoopEnd::Decided, "", decided};
  return LoopResult{LoopEnd::Failed, "", decided};
}

}  // namespace

void run_login_wait(LoginWaitContext ctx) {
  // Filled in already when start_login_wait was used; a direct call registers itself so that a
  // cancel can find it.
  if (!ctx.registration) ctx.registration = register_wait();
  std::cerr << "[auth] waiting login callback on " << ctx.callback_url << " (env=" << ctx.env_key
            << ", account=" << ctx.token_account << ")\n";
  auto hard_limit = Clock::now() + ctx.timings.total;
  auto result = accept_loop(ctx, hard_limit);
  // Closed before unregister_wait sets `ended`, because a cancel that returns on that flag
  // promises that later callbacks are refused.
  ctx.listener.socket.close();
  bool cancelled = was_cancelled(*ctx.registration);
  unregister_wait(ctx.registration);
  if (cancelled) {
    // The page ended the wait itself; it expects nothing more from this attempt.
    std::cerr << "[auth] login wait cancelled\n";
    return;
  }
  if (!result) {
    // Truncated to whole seconds: 300,000 ms reads as 300, and 1,500 ms would read as 1.
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(ctx.timings.total).count();
    std::string msg = "login callback timeout after " + std::to_string(secs) + " seconds";
    std::cerr << "[auth] " << msg << "\n";
    emit(ctx.app, "auth:login-error", Json{{"message", msg}});
    return;
  }
  switch (result->end) {
    case LoopEnd::Error:
      std::cerr << "[auth] login callback failed: " << result->message << "\n";
      emit(ctx.app, "auth:login-error", Json{{"message", result->message}});
      break;
    case LoopEnd::Failed:
      std::cerr << "[auth] login callback failed and grace window ended\n";
      break;
    // The page already has its event from accept_loop, so only the log is written. An outcome is
    // present whenever the end is Decided.
    case LoopEnd::Decided: {
      const auto& p = result->outcome->payload;
      std::cerr << "[auth] login callback success, trace_id="
                << (p["traceId"].is_string() ? p["traceId"].get<std::string>() : "")
                << ", has_google_token=" << (p["hasGoogleToken"].get<bool>() ? "true" : "false") << "\n";
      break;
    }
  }
}

bool start_login_wait(LoginWaitContext ctx) {
  if (!ctx.registration) ctx.registration = register_wait();
  // Kept aside because ctx is moved into the task below, and the entry is still needed if the task
  // cannot start.
  auto registration = ctx.registration;
  // The task holds a pointer, so copying the lambda does not copy the listener it owns.
  auto shared = std::make_shared<LoginWaitContext>(std::move(ctx));
  if (core::runtime::spawn([shared] { run_login_wait(std::move(*shared)); })) return true;
  // With no task to end this wait, a cancel would otherwise sleep for its whole limit on the
  // entry.
  unregister_wait(registration);
  return false;
}

std::size_t cancel_login_waits(std::chrono::milliseconds limit) {
  auto& list = wait_list();
  std::unique_lock lock(list.m);
  // A snapshot: running waits erase themselves from the list during the sleep below, and waits
  // started later are not this call's concern.
  auto targets = list.waits;
  for (const auto& w : targets) {
    // Set before the wake and under the same lock, so a woken wait is sure to find it.
    w->cancelled = true;
    // An eventfd accepts only writes of eight bytes.
    const std::uint64_t one = 1;
    if (w->wake_fd >= 0) (void)!::write(w->wake_fd, &one, sizeof one);
  }
  // Sleeping releases the mutex, which unregister_wait needs in order to report the end. With no
  // targets the condition is true at once; a wait without an eventfd is not woken, so the limit
  // bounds the delay.
  list.cv.wait_for(lock, limit,
                   [&] { return std::ranges::all_of(targets, [](const auto& w) { return w->ended; }); });
  // Counts the waits that were told to end, including one still running when the limit passed.
  return targets.size();
}

// Unlike the sign-in wait, it has one fixed deadline, no grace period and no wake descriptor.
void run_activate_listener(core::AppHandle* app, Listener listener, std::chrono::milliseconds limit,
                           std::chrono::milliseconds read_deadline) {
  auto hard_limit = Clock::now() + limit;
  ServeOptions options;
  options.read_deadline = read_deadline;
  auto served = serve_connections(
      listener, [&] { return hard_limit; }, options,
      [&](const Socket& conn, const core::Expected<std::string>& head) {
        std::optional<std::string> target;
        if (head) target = parse_http_target(*head);
        // Other requests, and heads that cannot be read, get an empty answer and do not use up the
        // wait.
        if (!target || target->starts_with("/favicon.ico") || !target->starts_with("/auth/activate-app")) {
          write_no_content_response(conn);
          return Served::Continue;
        }
        activate(app);
        write_json_ok_response(conn);
        // The first activation is enough, so the listener is given up straight away.
        return Served::Stop;
      });
  // The time limit ends it quietly.
  if (!served)
    std::cerr << "[auth] logout activate listener failed: activate app accept failed: "
              << served.error().message << "\n";
}

bool start_activate_listener(core::AppHandle* app, Listener listener) {
  // Shared so that the lambda can be copied without copying the listener. If the task cannot be
  // started, the listener goes with the last copy.
  auto shared = std::make_shared<Listener>(std::move(listener));
  return core::runtime::spawn(
      [app, shared] { run_activate_listener(app, std::move(*shared), std::chrono::seconds{75}); });
}

}  // namespace account
