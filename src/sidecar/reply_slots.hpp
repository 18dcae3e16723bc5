#pragma once
// Reply slots: one process-wide waiter per kind of engine answer. A newer waiter displaces an
// older one; the stdout reader hands each answer to whichever waiter is parked. Thread-safe.
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>

namespace sidecar {

enum class ReplyKind { Config, PythonRuntimeStatus, RuntimeDeps, RunScript };

// The engine event that answers `kind` ("config", "pythonRuntimeStatus", ...).
std::string_view reply_event_name(ReplyKind kind);
// The kind an engine event answers, if it is one of the four reply events.
std::optional<ReplyKind> reply_kind_for_event(std::string_view event);

class ReplySlot {
 public:
  // Parks a new waiter (dropping an older one, whose wait then ends as "channel closed") and gives
  // the receiving end.
  std::future<nlohmann::json> park();
  // Hands `value` to the parked waiter, if any, and empties the slot.
  void resolve(nlohmann::json value);
  // Drops the parked waiter, if any: its wait ends as "channel closed".
  void cancel();

 private:
  std::mutex mutex_;
  std::unique_ptr<std::promise<nlohmann::json>> waiter_;
};

ReplySlot& reply_slot(ReplyKind kind);

// Called by the stdout reader for each reply event.
void resolve_pending_response(ReplyKind kind, nlohmann::json value);
// Ends every parked wait as "channel closed" (the engine host is stopping).
void cancel_pending_responses();

}  // namespace sidecar
