#pragma once
// Self-update: the release check, the background download of the image, the install with its
// relaunch, the failure notice of a failed install, and the legacy-bundle cleanup.
namespace core {
class Dispatcher;
}

namespace update {

void register_commands(core::Dispatcher& d);

}  // namespace update
