#include "core/dispatcher.hpp"

#include <cstdio>
#include <cstdlib>

#include "core/runtime.hpp"

namespace core {

namespace {

Result not_available(std::string_view name) {
  return fail("command " + std::string(name) + " is not available in this build");
}

}  // namespace

Dispatcher::Dispatcher() {
  // Every command of the table answers from the start; a module that builds one replaces this.
  for (const auto& entry : command_table()) {
    auto name = entry.name;
    handlers_[name] = [name](const json&, const CallContext&) { return not_available(name); };
  }
}

void Dispatcher::bind(std::string_view name, Handler handler) {
  const CommandEntry* entry = find_command(name);
  if (!entry) {
    std::fprintf(stderr, "bug: binding unknown command %.*s\n", static_cast<int>(name.size()), name.data());
    std::abort();
  }
  handlers_[entry->name] = std::move(handler);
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

bool Dispatcher::invoke(std::string_view name, json args, Answer answer) {
  const CommandEntry* entry = find_command(name);
  if (!entry) return false;
  const Handler& handler = handlers_.at(entry->name);
  if (!args.is_object()) args = json::object();
  if (entry->mode == CommandMode::Sync) {
    CallContext ctx{state(), app(), entry->name};
    answer(handler(args, ctx));
    return true;
  }
  runtime::spawn([this, entry, &handler, args = std::move(args), answer = std::move(answer)]() mutable {
    CallContext ctx{state(), app(), entry->name};
    answer(handler(args, ctx));
  });
  return true;
}

std::expected<std::shared_ptr<AppState>, std::string> require_state(const CallContext& ctx) {
  if (!ctx.state)
    return std::unexpected("state not managed for field `state` on command `" + std::string(ctx.command) + "`");
  return ctx.state;
}

}  // namespace core
