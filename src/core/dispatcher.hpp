#pragma once
// The one command dispatcher: finds a command in the table, decodes its arguments, runs it
// (inside the call for synchronous commands, as a task for asynchronous ones) and answers once.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "core/app_handle.hpp"
#include "core/app_state.hpp"
#include "core/command_table.hpp"
#include "core/result.hpp"

namespace core {

// What a command may use besides its JSON arguments. `state` is null until the setup hook has
// put AppState into place; commands that need it fail with a clear error instead.
struct CallContext {
  std::shared_ptr<AppState> state;
  AppHandle* app = nullptr;
  std::string_view command;  // the command's own name, for argument error texts
  // The command's place in the engine request order (engine-bound commands only).
  EngineTurn* turn = nullptr;
  // When the caller invoked the command: time-outs of a command run from here, however long
  // its task waited to start.
  std::chrono::steady_clock::time_point called_at = std::chrono::steady_clock::now();
};

using Handler = std::function<Result(const json& args, const CallContext& ctx)>;
using Answer = std::function<void(Result)>;

class Dispatcher {
 public:
  Dispatcher();

  // Binds the body of a command of the table. Binding a name that is not in the table is a
  // programming error and aborts at start-up.
  //
  // An engine-bound command (Order::EngineRequests) sends its engine request in a turn taken
  // when it is invoked, so its request reaches the engine after those of the commands invoked
  // before it, even though asynchronous bodies run side by side. Such a body must send its
  // request promptly (decode, then send): later engine-bound commands wait for its turn.
  enum class Order { Free, EngineRequests };
  // An Instant body answers from memory at once: no file, network, keyring or child process, no
  // GTK, no lock held for more than a copy. A caller on a thread that must stay responsive (the
  // window's main thread) may run such a synchronous command where it stands rather than hand it
  // to a task; every other command keeps off that thread.
  enum class Cost { MayBlock, Instant };
  void bind(std::string_view name, Handler handler, Order order = Order::Free, Cost cost = Cost::MayBlock);

  void set_state(std::shared_ptr<AppState> state);
  std::shared_ptr<AppState> state() const;
  // The application handle commands get. Set once, before the first invoke (the entry points set
  // it before any thread that could invoke starts); a second handle is dropped. Commands read it
  // from task threads, so it is kept atomically all the same.
  void set_app(AppHandle* app);
  AppHandle* app() const { return app_.load(std::memory_order_acquire); }

  // Returns false, without answering, when `name` is not in the table. Otherwise answers exactly
  // once: before returning for synchronous commands, later from a task for asynchronous ones.
  // The command sees only the argument keys its table entry lists; every other key is dropped.
  //
  // A caller that must fix the order before it hands the call to another thread takes the turn
  // first (take_engine_turn, on its own thread, cheap) and passes it in; otherwise an
  // engine-bound command takes its turn here. A body that throws answers an "internal" error.
  bool invoke(std::string_view name, json args, const Answer& answer,
              std::shared_ptr<EngineTurn> turn = nullptr);

  // The engine request turn for a call of `name` now, or null when the command is not
  // engine-bound or there is no engine queue yet.
  std::shared_ptr<EngineTurn> take_engine_turn(std::string_view name) const;

  // Whether a module has bound a body to the command; the others answer "not available".
  bool is_bound(std::string_view name) const;

  // Whether `name` is a synchronous command bound as Cost::Instant and not engine-bound, so that
  // invoking it answers before invoke returns, quickly, without blocking. Allocates nothing.
  bool is_instant(std::string_view name) const;

 private:
  std::unordered_map<std::string_view, Handler> handlers_;
  std::unordered_set<std::string_view> bound_;
  std::unordered_set<std::string_view> engine_bound_;
  std::unordered_set<std::string_view> instant_;
  std::shared_ptr<AppState> state_;
  mutable std::mutex state_mutex_;
  std::atomic<AppHandle*> app_{nullptr};
};

// Fetches AppState for a command that needs it, or the error naming the missing state.
Expected<std::shared_ptr<AppState>> require_state(const CallContext& ctx);

}  // namespace core
