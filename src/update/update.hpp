#pragma once
// Self-update: the release check, the background download of the image, the install with its
// relaunch, the failure notice of a failed install, and the legacy-bundle cleanup.
#include <chrono>

namespace core {
class Dispatcher;
}

namespace update {

void register_commands(core::Dispatcher& d);

// Asks the module's background threads (download, install, legacy cleanup) to stop and joins
// each that ends within `limit`; one still running after that is left to the process's end, with a
// warning record ("update.stop_timeout"). True when every thread was joined.
bool stop_background_work(std::chrono::milliseconds limit);

}  // namespace update
