#include "reply_slots.hpp"

namespace sidecar {

std::string_view reply_event_name(ReplyKind kind) {
  switch (kind) {
    case ReplyKind::Config:
      return "config";
    case ReplyKind::PythonRuntimeStatus:
      return "pythonRuntimeStatus";
    case ReplyKind::RuntimeDeps:
      return "runtimeDepsResponse";
    case ReplyKind::RunScript:
      return "runScriptResponse";
  }
  return "";
}

std::optional<ReplyKind> reply_kind_for_event(std::string_view event) {
  for (auto kind :
       {ReplyKind::Config, ReplyKind::PythonRuntimeStatus, ReplyKind::RuntimeDeps, ReplyKind::RunScript})
    if (event == reply_event_name(kind)) return kind;
  return std::nullopt;
}

std::future<nlohmann::json> ReplySlot::park() {
  auto promise = std::make_unique<std::promise<nlohmann::json>>();
  auto future = promise->get_future();
  std::unique_ptr<std::promise<nlohmann::json>> older;
  {
    std::lock_guard lock(mutex_);
    older = std::exchange(waiter_, std::move(promise));
  }
  // Destroyed outside the lock: a broken promise wakes the older waiter with "channel closed".
  older.reset();
  return future;
}

void ReplySlot::resolve(nlohmann::json value) {
  std::unique_ptr<std::promise<nlohmann::json>> waiter;
  {
    std::lock_guard lock(mutex_);
    waiter = std::move(waiter_);
  }
  // A stale waiter (its command gave up) simply drops the value.
  if (waiter) waiter->set_value(std::move(value));
}

void ReplySlot::cancel() {
  std::unique_ptr<std::promise<nlohmann::json>> waiter;
  {
    std::lock_guard lock(mutex_);
    waiter = std::move(waiter_);
  }
  // Destroyed outside the lock: the broken promise wakes the waiter.
}

ReplySlot& reply_slot(ReplyKind kind) {
  static ReplySlot slots[4];
  return slots[static_cast<int>(kind)];
}

void resolve_pending_response(ReplyKind kind, nlohmann::json value) {
  reply_slot(kind).resolve(std::move(value));
}

void cancel_pending_responses() {
  for (auto kind :
       {ReplyKind::Config, ReplyKind::PythonRuntimeStatus, ReplyKind::RuntimeDeps, ReplyKind::RunScript})
    reply_slot(kind).cancel();
}

}  // namespace sidecar
