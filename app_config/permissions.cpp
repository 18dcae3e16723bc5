/*
 * Builds the allow list of built-in shell commands for the main window, together with the path
 * patterns for its file access. main_capability gathers both into one Capability, with grant
 * turning short command names into the full form the page sends, and allows later searches that
 * list. Nothing is granted by pattern or by plugin as a whole, so a page feature that needs
 * another command has to have its name added here.
 */
#include "permissions.hpp"

#include <algorithm>
#include <initializer_list>

namespace app_config {
namespace {

// Adds to what the capability already holds, so one plugin may be granted in several calls, as
// "window" is below. Names already present are skipped, which keeps the list free of duplicates
// and in order of first grant.
void grant(Capability& cap, std::string_view plugin, std::initializer_list<std::string_view> commands) {
  for (auto command : commands) {
    // Plugin "window" with command "minimize" becomes "plugin:window|minimize", the exact spelling
    // that allows compares against.
    std::string name = "plugin:" + std::string(plugin) + "|" + std::string(command);
    if (std::find(cap.allowed_commands.begin(), cap.allowed_commands.end(), name) ==
        cap.allowed_commands.end())
      cap.allowed_commands.push_back(std::move(name));
  }
}

}  // namespace

// The whole name must match, case included; there are no wildcards or prefixes. An unknown or
// empty name, or a command without its plugin prefix, gives false.
bool Capability::allows(std::string_view full_name) const {
  return std::find(allowed_commands.begin(), allowed_commands.end(), full_name) != allowed_commands.end();
}

Capability main_capability() {
  Capability cap;
  // This has to equal the label generate_context gives the main window, because labels are matched
  // exactly; changing one alone would leave the window without its grants.
  cap.window_label = "main";

  // The shell's default sets.
  grant(cap, "app",
        {"version", "name", "shell_version", "identifier", "bundle_type", "register_listener",
         "remove_listener", "supports_multiple_windows"});
  grant(cap, "event", {"listen", "unlisten", "emit", "emit_to"});
  grant(cap, "image", {"new", "from_bytes", "from_path", "rgba", "size"});
  grant(cap, "menu",
        {"new",
         "append",
         "prepend",
         "insert",
         "remove",
         "remove_at",
         "items",
         "get",
         "popup",
         "create_default",
         "set_as_app_menu",
         "set_as_window_menu",
         "text",
         "set_text",
         "is_enabled",
         "set_enabled",
         "set_accelerator",
         "set_as_windows_menu_for_nsapp",
         "set_as_help_menu_for_nsapp",
         "is_checked",
         "set_checked",
         "set_icon"});
  grant(
      cap, "path",
      {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename", "is_absolute"});
  grant(cap, "resources", {"close"});
  grant(cap, "tray",
        {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title",
         "set_visible", "set_temp_dir_path", "set_icon_as_template", "set_icon_with_as_template",
         "set_show_menu_on_left_click"});
  grant(cap, "webview", {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"});
  grant(cap, "window", {"get_all_windows",    "scale_factor",
                        "inner_position",     "outer_position",
                        "inner_size",         "outer_size",
                        "is_fullscreen",      "is_minimized",
                        "is_maximized",       "is_focused",
                        "is_decorated",       "is_resizable",
                        "is_maximizable",     "is_minimizable",
                        "is_closable",        "is_visible",
                        "is_enabled",         "title",
                        "current_monitor",    "primary_monitor",
                        "monitor_from_point", "available_monitors",
                        "cursor_position",    "theme",
                        "is_always_on_top",   "activity_name",
                        "scene_identifier",   "internal_toggle_maximize"});
  // Window setters the page needs, one by one; every other setter stays refused.
  grant(cap, "window",
        {"center", "minimize", "unminimize", "show", "set_focus", "set_size", "set_min_size", "set_theme",
         "start_dragging"});
  grant(cap, "dialog", {"message", "open", "save"});
  // These names settle which file operations may be called but carry no paths; the folders are set
  // separately by the scopes filled at the end.
  grant(cap, "fs",
        {"mkdir", "read_dir", "read_file", "read_text_file", "read_text_file_lines",
         "read_text_file_lines_next", "exists", "stat", "write_text_file", "write_file", "open", "write",
         "copy_file", "remove"});
  grant(cap, "global-shortcut", {"is_registered", "register", "unregister"});
  grant(cap, "shell", {"open"});

  for (auto folder : kAppFolders) {
    std::string base = "$HOME/" + std::string(folder);
    cap.read_scope.push_back(base);
    cap.read_scope.push_back(base + "/**");
    cap.write_scope.push_back(base + "/**");
  }
  return cap;
}

}  // namespace app_config
