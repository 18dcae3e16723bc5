#pragma once
// A bounded, multi-producer queue of JSON texts. As the engine request queue, commands hold the
// sending side (through AppState) and the engine supervisor owns the receiving side; the engine
// host also uses it for each engine's stdin queue, which ends once its last sender is gone.
// Thread-safe.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace core {

inline constexpr std::size_t kEngineQueueCapacity = 64;

class EngineQueue {
 public:
  enum class End { WhenClosed, WhenClosedOrLastSenderGone };

  explicit EngineQueue(std::size_t capacity = kEngineQueueCapacity, End end = End::WhenClosed)
      : capacity_(capacity), end_(end) {}

  using Clock = std::chrono::steady_clock;
  enum class SendOutcome { Sent, Closed, TimedOut };

  // Waits while the queue is full. Returns false when the receiver is gone, which commands
  // answer as "channel closed".
  bool send(std::string text);
  // As send(), but gives up at `deadline`, and also once the queue has stayed full with
  // nothing taken out for the stall limit: then a stopped receiver holds no sender for long,
  // and senders that come while it stays stopped give up at once instead of gathering.
  SendOutcome send_until(std::string text, Clock::time_point deadline);

  // Request order. A caller takes a turn where the order is decided (cheap, never blocks), and
  // later sends in that turn: texts sent in turns enter the queue in turn order, whichever
  // thread gets to send first. A turn that will not send must be skipped, or the turns after it
  // wait for it until their deadline. A turn that times out or finds the queue closed counts as
  // skipped.
  uint64_t take_turn();
  void skip_turn(uint64_t turn);
  SendOutcome send_in_turn(uint64_t turn, std::string text, Clock::time_point deadline);

  // How long a full queue may go without the receiver taking a text before senders that use
  // deadlines give up (default: no limit).
  void set_stall_limit(std::chrono::milliseconds limit);

  // Receiver side. Blocks until a text arrives; nullopt once the receiver was closed (or, for
  // End::WhenClosedOrLastSenderGone, once the queue is empty and no sender is left).
  std::optional<std::string> receive();
  // As receive(), but gives up after `timeout` (nullopt with is_closed() false means time-out).
  std::optional<std::string> receive_for(std::chrono::milliseconds timeout);
  // Puts a text back at the head, for a receiver that took it and could not deliver it yet.
  void push_front(std::string text);

  // Drops the receiving end: everything still queued is discarded and every later send fails.
  void close_receiver();
  bool is_closed() const;
  std::size_t size() const;

  // Sender counting, for End::WhenClosedOrLastSenderGone.
  void add_sender();
  void remove_sender();

 private:
  bool at_end_locked() const;
  void finish_turn_locked(uint64_t turn);

  const std::size_t capacity_;
  const End end_;
  bool wait_for_room_locked(std::unique_lock<std::mutex>& lock, Clock::time_point deadline,
                            const std::function<bool()>& can_go);
  void note_taken_locked();
  void note_added_locked();
  Clock::duration stall_limit_ = Clock::duration::max();
  Clock::time_point progress_at_ = Clock::now();  // last take, or when the queue last became full
  std::size_t senders_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable not_full_;
  std::condition_variable not_empty_;
  std::deque<std::string> items_;
  bool closed_ = false;
  uint64_t next_turn_ = 0;             // the turn whose text goes in next
  uint64_t issued_turns_ = 0;          // turns handed out so far
  std::set<uint64_t> finished_ahead_;  // later turns already skipped
};

// One command's place in the engine request order; skipped when dropped unused, so an early
// return or an exception never holds up the commands after it.
class EngineTurn {
 public:
  explicit EngineTurn(std::shared_ptr<EngineQueue> queue)
      : queue_(std::move(queue)), turn_(queue_->take_turn()) {}
  EngineTurn(const EngineTurn&) = delete;
  EngineTurn& operator=(const EngineTurn&) = delete;
  ~EngineTurn() {
    if (!used_) queue_->skip_turn(turn_);
  }
  // Sends in this turn; only the first call uses it, later ones send unordered.
  EngineQueue::SendOutcome send(std::string text, EngineQueue::Clock::time_point deadline) {
    if (used_) return queue_->send_until(std::move(text), deadline);
    used_ = true;
    return queue_->send_in_turn(turn_, std::move(text), deadline);
  }
  const std::shared_ptr<EngineQueue>& queue() const { return queue_; }

 private:
  std::shared_ptr<EngineQueue> queue_;
  uint64_t turn_;
  bool used_ = false;
};

}  // namespace core
