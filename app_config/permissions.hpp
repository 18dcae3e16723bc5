#pragma once
// What the page may call of the shell's built-in commands: one capability for the window "main"
// on the program's own origin. The program's own commands are outside this model.
#include <string>
#include <string_view>
#include <vector>

namespace app_config {

struct Capability {
  std::string window_label;                   // matched exactly
  std::vector<std::string> allowed_commands;  // full names as the page sends them: "plugin:window|minimize"
  // Path patterns over "$HOME": "<folder>" matches the folder itself, "<folder>/**" what lies below.
  std::vector<std::string> read_scope;
  std::vector<std::string> write_scope;

  bool allows(std::string_view full_name) const;
};

// The five app folders in the home directory that the page's file access is confined to.
inline constexpr std::string_view kAppFolders[] = {".halvon", ".halvon-test", ".halvon-enterprise",
                                                   ".halvon-enterprise-test", ".halvon-templates"};

Capability main_capability();

}  // namespace app_config
