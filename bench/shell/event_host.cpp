// The real window shell with a dispatcher whose "ping" can also start a burst of events from a
// worker thread ({"burst": N}), so the benchmark can time N events arriving in the page.
#include <thread>

#include "app_config.hpp"
#include "assets.hpp"
#include "core/dispatcher.hpp"
#include "shell/shell.hpp"

int main() {
  core::Dispatcher dispatcher;
  dispatcher.set_app(&shell::app_handle());
  dispatcher.bind("ping", [](const core::json& args, const core::CallContext& ctx) -> core::Result {
    auto burst = args.value("burst", 0u);
    if (burst == 0) return "pong";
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
