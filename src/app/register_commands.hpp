#pragma once
namespace core {
class Dispatcher;
}

namespace app {

// Binds every module's command bodies on the dispatcher.
void register_all_commands(core::Dispatcher& dispatcher);

}  // namespace app
