#pragma once
// The scan that proposes workspace folders, and the creation of the default workspace folder.
namespace app { class Dispatcher; }

namespace workspace_scan {

// Binds scan_workspace_folders and create_workspace_folder.
void register_commands(app::Dispatcher& dispatcher);

}  // namespace workspace_scan
