#pragma once
// Self-update: the release check, the background download of the image, the install with its
// relaunch, the failure notice of a failed install, and the legacy-bundle cleanup.
namespace core {
class Dispatcher;
}

namespace update {

void register_commands(core::Dispatcher& d);

// Stops the module's background threads (download, install, legacy cleanup) and joins them.
void stop_background_work();

}  // namespace update
