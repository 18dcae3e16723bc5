/*
 * Matches engine answers to the commands waiting for them and keeps track of pings. Each reply
 * kind has one slot holding at most one promise with its request id: a command parks there, and an
 * arriving answer, a newer request, the command's own time-out or a general cancel takes the
 * promise out. The taking happens under the slot's lock, so just one of them gets it. A promise
 * destroyed without a value wakes its waiter with an error. Pings bypass the slots and only raise
 * a shared highest number.
 */
#include "reply_slots.hpp"

#include <atomic>

#include "core/generated/host_methods.hpp"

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

std::future<nlohmann::json> ReplySlot::park(std::string id) {
  auto promise = std::make_unique<std::promise<nlohmann::json>>();
  auto future = promise->get_future();
  std::unique_ptr<std::promise<nlohmann::json>> older;
  {
    std::lock_guard lock(mutex_);
    older = std::exchange(waiter_, std::move(promise));
    waiter_id_ = std::move(id);
  }
  // Destroyed outside the lock: a broken promise wakes the older waiter with "channel closed".
  older.reset();
  return future;
}

// The id is stripped before the value is handed on, so the command's caller does not see it. An
// answer without a text "requestId" cannot be checked and goes to whoever is parked.
bool ReplySlot::resolve(nlohmann::json value) {
  std::optional<std::string> echoed;
  if (value.is_object()) {
    if (auto it = value.find("requestId"); it != value.end() && it->is_string()) {
      echoed = it->get<std::string>();
      value.erase(it);
    }
  }
  std::unique_ptr<std::promise<nlohmann::json>> waiter;
  {
    std::lock_guard lock(mutex_);
    // An answer to another request (displaced, or timed out) is not this waiter's.
    if (echoed && *echoed != waiter_id_) return false;
    waiter = std::move(waiter_);
    waiter_id_.clear();
  }
  // A stale waiter (its command gave up) simply drops the value.
  if (!waiter) return false;
  // Done outside the lock. The promise was moved out under it, so no other call can set or drop it
  // a second time.
  waiter->set_value(std::move(value));
  return true;
}

void ReplySlot::abandon(const std::string& id) {
  // Declared before the lock, so it is destroyed after the lock is released and the promise does
  // not break while the mutex is held.
  std::unique_ptr<std::promise<nlohmann::json>> waiter;
  std::lock_guard lock(mutex_);
  if (waiter_id_ != id) return;
  waiter = std::move(waiter_);
  waiter_id_.clear();
}

void ReplySlot::cancel() {
  std::unique_ptr<std::promise<nlohmann::json>> waiter;
  {
    std::lock_guard lock(mutex_);
    waiter = std::move(waiter_);
    waiter_id_.clear();
  }
  // Destroyed outside the lock: the broken promise wakes the waiter.
}

ReplySlot& reply_slot(ReplyKind kind) {
  static ReplySlot slots[4];
  // The kind's numeric value is the index, so the values must stay within 0 to 3. A further kind
  // needs a larger array here and a place in the lists that reply_kind_for_event and
  // cancel_pending_responses walk.
  return slots[static_cast<int>(kind)];
}

std::string next_reply_request_id() {
  static std::atomic<uint64_t> counter{0};
  // fetch_add returns the old value, so the first id is "host-1". Ids are not reused when a
  // request fails, which lets resolve tell late answers from current ones.
  return "host-" + std::to_string(counter.fetch_add(1) + 1);
}

namespace {
constexpr std::string_view kPingPrefix = "ping-";
std::atomic<uint64_t> g_last_pong{0};
}  // namespace

std::string ping_request_text(uint64_t seq) {
  nlohmann::json request{{"method", core::host_method::kPing},
                         {"params", {{"requestId", std::string(kPingPrefix) + std::to_string(seq)}}}};
  return request.dump();
}

void note_pong(const nlohmann::json& data) {
  if (!data.is_object()) return;
  auto it = data.find("requestId");
  if (it == data.end() || !it->is_string()) return;
  const auto& id = it->get_ref<const std::string&>();
  if (!id.starts_with(kPingPrefix)) return;
  uint64_t seq = 0;
  for (char c : std::string_view(id).substr(kPingPrefix.size())) {
    // Stops before the next step could overflow: with seq at most UINT64_MAX / 10 - 1, seq * 10 +
    // 9 still fits. "ping-12" goes 0, 1, 12; an id with a non-digit is ignored as a whole.
    if (c < '0' || c > '9' || seq > UINT64_MAX / 10 - 1) return;
    seq = seq * 10 + static_cast<uint64_t>(c - '0');
  }
  // Raises the stored number but never lowers it, so pongs arriving out of order do no harm: after
  // 7, a late 5 changes nothing. A failed exchange reloads `seen`, and the comparison is made
  // again.
  uint64_t seen = g_last_pong.load();
  while (seq > seen && !g_last_pong.compare_exchange_weak(seen, seq)) {
  }
}

// 0 until a pong with a higher number has been noted.
uint64_t last_pong() { return g_last_pong.load(); }

void resolve_pending_response(ReplyKind kind, nlohmann::json value) {
  reply_slot(kind).resolve(std::move(value));
}

void cancel_pending_responses() {
  // Breaks the promise of each command still waiting, so it returns the "closed" error at once
  // instead of running to its time-out.
  for (auto kind :
       {ReplyKind::Config, ReplyKind::PythonRuntimeStatus, ReplyKind::RuntimeDeps, ReplyKind::RunScript})
    reply_slot(kind).cancel();
}

}  // namespace sidecar
