/*
 * Binds nothing, leaving the dispatcher as it was passed in.
 */
#include "session_commands.hpp"

namespace app {
void register_session_commands(Dispatcher&) {}
}  // namespace app
