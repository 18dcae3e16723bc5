#include "commands.hpp"

#include "main/dispatcher.hpp"

namespace logging {

void register_commands(app::Dispatcher&) {}

}  // namespace logging
