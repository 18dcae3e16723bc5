#pragma once
// Reply slots: one process-wide waiter per kind of engine answer. A newer waiter displaces an
// older one. Each request carries the waiter's id ("requestId" in its params) and the engine
// echoes it in its answer, so the stdout reader hands an answer only to the waiter that asked
// for it: a late answer to a displaced or timed-out request is dropped. Thread-safe.
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace sidecar {

enum class ReplyKind { Config, PythonRuntimeStatus, RuntimeDeps, RunScript };

// The engine event that answers `kind` ("config", "pythonRuntimeStatus", ...).
std::string_view reply_event_name(ReplyKind kind);
// The kind an engine event answers, if it is one of the four reply events.
std::optional<ReplyKind> reply_kind_for_event(std::string_view event);

class ReplySlot {
 public:
  // Parks a new waiter for the request `id` (dropping an older one, whose wait then ends as
  // "channel closed") and gives the receiving end.
  std::future<nlohmann::json> park(std::string id = {});
  // Hands `value` to the parked waiter and empties the slot, when the value's echoed
  // "requestId" names that waiter (the echo is taken out of the value). A value without an
  // echo goes to whichever waiter is parked. Answers whether a waiter took it.
  bool resolve(nlohmann::json value);
  // Drops the parked waiter, if any: its wait ends as "channel closed".
  void cancel();
  // Drops the parked waiter only when it is the one for request `id` (a waiter giving up).
  void abandon(const std::string& id);

 private:
  std::mutex mutex_;
  std::unique_ptr<std::promise<nlohmann::json>> waiter_;
  std::string waiter_id_;
};

ReplySlot& reply_slot(ReplyKind kind);

// A fresh id for a request that waits for a reply.
std::string next_reply_request_id();

// Liveness pings: the request text of ping number `seq`, and the stdout reader's note of a
// "pong" event (its echoed "requestId"); last_pong() is the highest ping number answered.
std::string ping_request_text(uint64_t seq);
void note_pong(const nlohmann::json& data);
uint64_t last_pong();

// Called by the stdout reader for each reply event.
void resolve_pending_response(ReplyKind kind, nlohmann::json value);
// Ends every parked wait as "channel closed" (the engine host is stopping).
void cancel_pending_responses();

}  // namespace sidecar
