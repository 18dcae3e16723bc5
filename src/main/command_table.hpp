#pragma once
// The fixed table of the page's commands: every name, whether it runs synchronously inside the
// call or as a task, and which module owns it.
#include <span>
#include <string_view>

namespace app {

enum class CommandMode { Sync, Async };

struct CommandSpec {
  std::string_view name;
  CommandMode mode;
  std::string_view owner;  // the module that binds it: "core", "logging", "sidecar", ...
};

// All 134 commands, in a stable order.
std::span<const CommandSpec> command_table();

// Exact, case-sensitive lookup that allocates nothing; nullptr when the name is not a command.
const CommandSpec* find_command(std::string_view name);

}  // namespace app
