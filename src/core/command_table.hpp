#pragma once
// The fixed table of the page's commands: every name, whether it runs synchronously inside the
// call or as a task, and which module owns it.
#include <span>
#include <string_view>

namespace core {

enum class CommandMode { Sync, Async };

struct CommandEntry {
  std::string_view name;
  CommandMode mode;
  std::string_view owner;  // the module that binds it: "core", "logging", "sidecar", ...
};

// All 134 commands, in a stable order.
std::span<const CommandEntry> command_table();

// Exact, case-sensitive lookup that allocates nothing; nullptr when the name is not a command.
const CommandEntry* find_command(std::string_view name);

}  // namespace core
