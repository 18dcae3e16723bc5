#include "core/dispatcher.hpp"

#include <cstdio>
#include <cstdlib>

#include "core/guarded.hpp"
#include "core/runtime.hpp"

namespace core {

namespace {

Result not_available(std::string_view name) {
  return fail(ErrorCode::not_available, "command " + std::string(name) + " is not available in this build");
}

// The argument object with only the keys the command reads. A key that the table does not list
// never reaches the command, so the table stays the truth about what each command reads.
json declared_keys_only(const CommandEntry& entry, json args) {
  json out = json::object();
  if (!args.is_object()) return out;
  entry.for_each_key([&](std::string_view key) {
    auto it = args.find(key);
    if (it != args.end()) out[std::string(key)] = std::move(*it);
  });
  return out;
}

// Runs a body so that nothing it throws leaves the call: an exception becomes an error answer.
Result run_guarded(const Handler& handler, const json& args, const CallContext& ctx) {
  try {
    return handler(args, ctx);
  } catch (const std::exception& e) {
    return fail(ErrorCode::internal, "command " + std::string(ctx.command) + " failed: " + e.what());
  } catch (...) {
    return fail(ErrorCode::internal, "command " + std::string(ctx.command) + " failed");
  }
}

void answer_guarded(const Answer& answer, Result result) {
  guarded("answering a command", [&] { answer(std::move(result)); });
}

}  // namespace

Dispatcher::Dispatcher() {
  // Every command of the table answers from the start; a module that builds one replaces this.
  for (const auto& entry : command_table()) {
    auto name = entry.name;
    handlers_[name] = [name](const json&, const CallContext&) { return not_available(name); };
  }
}

void Dispatcher::bind(std::string_view name, Handler handler, Order order, Cost cost) {
  const CommandEntry* entry = find_command(name);
  if (!entry) {
    std::fprintf(stderr, "bug: binding unknown command %.*s\n", static_cast<int>(name.size()), name.data());
    std::abort();
  }
  handlers_[entry->name] = std::move(handler);
  bound_.insert(entry->name);
  if (order == Order::EngineRequests)
    engine_bound_.insert(entry->name);
  else
    engine_bound_.erase(entry->name);
  if (cost == Cost::Instant)
    instant_.insert(entry->name);
  else
    instant_.erase(entry->name);
}

bool Dispatcher::is_instant(std::string_view name) const {
  const CommandEntry* entry = find_command(name);
  return entry && entry->mode == CommandMode::Sync && instant_.contains(entry->name) &&
         !engine_bound_.contains(entry->name);
}

bool Dispatcher::is_bound(std::string_view name) const {
  const CommandEntry* entry = find_command(name);
  return entry && bound_.contains(entry->name);
}

void Dispatcher::set_state(std::shared_ptr<AppState> state) {
  std::lock_guard lock(state_mutex_);
  if (!state_) state_ = std::move(state);  // a second AppState is dropped; the first one stays
}

void Dispatcher::set_app(AppHandle* app) {
  AppHandle* none = nullptr;
  app_.compare_exchange_strong(none, app, std::memory_order_acq_rel);
}

std::shared_ptr<AppState> Dispatcher::state() const {
  std::lock_guard lock(state_mutex_);
  return state_;
}

std::shared_ptr<EngineTurn> Dispatcher::take_engine_turn(std::string_view name) const {
  const CommandEntry* entry = find_command(name);
  if (!entry || !engine_bound_.contains(entry->name)) return nullptr;
  auto current = state();
  if (!current || !current->engine_queue) return nullptr;
  return std::make_shared<EngineTurn>(current->engine_queue);
}

bool Dispatcher::invoke(std::string_view name, json args, const Answer& answer,
                        std::shared_ptr<EngineTurn> turn) {
  const CommandEntry* entry = find_command(name);
  if (!entry) return false;
  const Handler& handler = handlers_.at(entry->name);
  const auto called_at = std::chrono::steady_clock::now();
  if (!turn) turn = take_engine_turn(entry->name);
  try {
    args = declared_keys_only(*entry, std::move(args));
  } catch (const std::exception& e) {
    answer_guarded(answer, fail(ErrorCode::invalid_argument, std::string("invalid arguments: ") + e.what()));
    return true;
  }
  if (entry->mode == CommandMode::Sync) {
    CallContext ctx{state(), app(), entry->name, turn.get(), called_at};
    Result result = run_guarded(handler, args, ctx);
    turn.reset();
    answer_guarded(answer, std::move(result));
    return true;
  }
  auto task = [this, entry, &handler, args = std::move(args), answer, turn, called_at]() mutable {
    CallContext ctx{state(), app(), entry->name, turn.get(), called_at};
    Result result = run_guarded(handler, args, ctx);
    // The turn is given up before answering, so a caller that waits for the answer and then
    // sends again never waits behind its own turn.
    turn.reset();
    answer_guarded(answer, std::move(result));
  };
  if (!runtime::spawn(std::move(task))) {
    turn.reset();
    answer_guarded(answer, fail(ErrorCode::channel_closed, "the program is shutting down"));
  }
  return true;
}

Expected<std::shared_ptr<AppState>> require_state(const CallContext& ctx) {
  if (!ctx.state)
    return fail(ErrorCode::internal,
                "application state is not ready for command `" + std::string(ctx.command) + "`");
  return ctx.state;
}

}  // namespace core
