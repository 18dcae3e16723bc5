#pragma once
// The agent session area: the engine forwarding commands of conversations, planning, permissions,
// undo, worktrees, MCP servers, memory, jobs, skills, suggestions and rollups.
namespace core {
class Dispatcher;
}

namespace session {

// Binds every engine forwarding command of the area on the dispatcher.
void register_commands(core::Dispatcher& dispatcher);

}  // namespace session
