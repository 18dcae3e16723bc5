// halvon-command-table: prints the page's command table as JSON, for the generated command list
// of the front end (scripts/gen-commands.mjs). Every command with its mode, owner, argument keys
// and whether this build has a body for it, plus the shell built-ins the main window may call.
#include <cstdio>
#include <string>

#include "app/register_commands.hpp"
#include "core/dispatcher.hpp"
#include "permissions.hpp"

int main() {
  using nlohmann::ordered_json;
  core::Dispatcher dispatcher;
  app::register_all_commands(dispatcher);

  ordered_json commands = ordered_json::array();
  for (const auto& entry : core::command_table()) {
    ordered_json keys = ordered_json::array();
    entry.for_each_key([&](std::string_view key) { keys.push_back(key); });
    commands.push_back({{"name", entry.name},
                        {"mode", entry.mode == core::CommandMode::Sync ? "sync" : "async"},
                        {"owner", entry.owner},
                        {"keys", std::move(keys)},
                        {"available", dispatcher.is_bound(entry.name)}});
  }
  ordered_json out{{"commands", std::move(commands)},
                   {"shellBuiltins", app_config::main_capability().allowed_commands}};
  std::string text = out.dump(2) + "\n";
  std::fwrite(text.data(), 1, text.size(), stdout);
  return std::ferror(stdout) ? 1 : 0;
}
