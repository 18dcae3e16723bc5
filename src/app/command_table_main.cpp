// halvon-command-table: prints the command table as this build has it, so that `make test` can
// hold it against the schema (scripts/gen-wire.mjs --check): every command with its mode, owner,
// argument keys, whether this build has a body for it, whether it is answered on the main thread
// (Cost::Instant) and, for an engine forwarding command, the engine method it sends; plus the shell
// built-ins the main window may call, which the page's generated list copies.
#include <cstdio>
#include <string>

#include "app/register_commands.hpp"
#include "core/dispatcher.hpp"
#include "permissions.hpp"
#include "session/forward_command.hpp"

// A failure here is the build's: the exception's report and the abort are what it should give.
int main() {  // NOLINT(bugprone-exception-escape)
  using nlohmann::ordered_json;
  core::Dispatcher dispatcher;
  app::register_all_commands(dispatcher);

  const auto engine_method = [](std::string_view command) -> ordered_json {
    for (const auto& row : session::forward_commands())
      if (row.command == command) return session::engine_method(row);
    return nullptr;
  };
  ordered_json commands = ordered_json::array();
  for (const auto& entry : core::command_table()) {
    ordered_json keys = ordered_json::array();
    entry.for_each_key([&](std::string_view key) { keys.push_back(key); });
    commands.push_back({{"name", entry.name},
                        {"mode", entry.mode == core::CommandMode::Sync ? "sync" : "async"},
                        {"owner", entry.owner},
                        {"keys", std::move(keys)},
                        {"available", dispatcher.is_bound(entry.name)},
                        {"instant", dispatcher.is_instant(entry.name)},
                        {"engineMethod", engine_method(entry.name)}});
  }
  ordered_json out{{"commands", std::move(commands)},
                   {"shellBuiltins", app_config::main_capability().allowed_commands}};
  std::string text = out.dump(2) + "\n";
  std::fwrite(text.data(), 1, text.size(), stdout);
  return std::ferror(stdout) ? 1 : 0;
}
