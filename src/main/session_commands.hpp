#pragma once
namespace app {
class Dispatcher;
// Binds the engine forwarding commands of the conversation, planning, permission, undo, worktree,
// MCP, memory, job, skill, suggestion and rollup areas.
void register_session_commands(Dispatcher& dispatcher);
}  // namespace app
