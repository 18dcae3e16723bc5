#pragma once
// Binds a command's body to its declared arguments: the body receives them decoded into the
// command's struct of core/generated/command_args.hpp (schema/commands.mjs), so it reads typed
// members instead of JSON keys, and a key renamed in the schema fails the build here. A missing or
// mistyped argument fails the call before the body runs, with the error texts of core/args.hpp.
//
//   core::bind<core::cmd::StopProcess>(d, [](core::cmd::StopProcess in, const core::CallContext&)
//                                             -> core::Result { return stop(in.pid); });
//
// Whether a command is answered on the main thread (Cost::Instant) is the schema's "cost".
#include <utility>

#include "core/dispatcher.hpp"
#include "core/generated/command_args.hpp"

namespace core {

template <class Args, class Body>
void bind(Dispatcher& d, Body body, Dispatcher::Order order = Dispatcher::Order::Free) {
  d.bind(
      Args::kName,
      [body = std::move(body)](const json& a, const CallContext& ctx) -> Result {
        auto decoded = Args::decode(a, ctx.command);
        if (!decoded) return std::unexpected(std::move(decoded.error()));
        return body(std::move(*decoded), ctx);
      },
      order, Args::kInstant ? Dispatcher::Cost::Instant : Dispatcher::Cost::MayBlock);
}

}  // namespace core
