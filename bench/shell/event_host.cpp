// The real window shell with a dispatcher that answers "ping" and, for the benchmark, starts a
// burst of N events from a worker thread. The burst borrows a command of the table that takes a
// count, get_recent_runtime_logs {"limit": N}: the dispatcher hands a command only the keys its
// table entry lists, so a key of the host's own would never arrive.
#include <thread>

#include "app_config.hpp"
#include "assets.hpp"
#include "core/dispatcher.hpp"
#include "shell/shell.hpp"

int main() {
  core::Dispatcher dispatcher;
  dispatcher.set_app(&shell::app_handle());
  dispatcher.bind(
      "ping", [](const core::json&, const core::CallContext&) -> core::Result { return "pong"; },
      core::Dispatcher::Order::Free, core::Dispatcher::Cost::Instant);
  dispatcher.bind("get_recent_runtime_logs",
                  [](const core::json& args, const core::CallContext& ctx) -> core::Result {
                    auto burst = args.value("limit", 0u);
                    core::AppHandle* handle = ctx.app;
                    std::thread([handle, burst] {
                      for (unsigned i = 0; i < burst; ++i) handle->emit("bench:event", {{"i", i}});
                    }).detach();
                    return "started";
                  });
  auto context = app_config::generate_context(app_config::embedded_assets());
  shell::Callbacks callbacks;
  auto code = shell::run(context, dispatcher, callbacks);
  return code ? *code : 1;
}
