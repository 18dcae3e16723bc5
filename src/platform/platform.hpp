#pragma once
// The platform module's commands. The layers themselves have headers of their own.
namespace core {
class Dispatcher;
}

namespace platform {

// Binds the language, keyboard input, window shadow and process commands.
void register_commands(core::Dispatcher& dispatcher);

}  // namespace platform
