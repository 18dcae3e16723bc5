#pragma once
// The fixed table of the page's commands: every name, whether it runs synchronously inside the
// call or as a task, which module owns it, and the argument keys it reads.
#include <span>
#include <string_view>

namespace core {

enum class CommandMode { Sync, Async };

struct CommandEntry {
  std::string_view name;
  CommandMode mode;
  std::string_view owner;  // the module that binds it: "logging", "sidecar", "session", ...
  std::string_view keys;   // the camelCase argument keys it reads, separated by single spaces

  // Calls fn(std::string_view) for each argument key, in the order of the table.
  template <class Fn>
  constexpr void for_each_key(Fn&& fn) const {
    std::string_view rest = keys;
    while (!rest.empty()) {
      auto space = rest.find(' ');
      fn(rest.substr(0, space));
      if (space == std::string_view::npos) break;
      rest.remove_prefix(space + 1);
    }
  }

  constexpr bool reads(std::string_view key) const {
    bool found = false;
    for_each_key([&](std::string_view k) { found = found || k == key; });
    return found;
  }
};

// Every command of the page, in a stable order.
std::span<const CommandEntry> command_table();

// Exact, case-sensitive lookup that allocates nothing; nullptr when the name is not a command.
const CommandEntry* find_command(std::string_view name);

}  // namespace core
