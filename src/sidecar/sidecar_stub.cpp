/*
 * Empty bodies: no engine starts and no commands are bound.
 */
#include "sidecar.hpp"

namespace sidecar {

void start_supervisor(app::AppHandle&, std::shared_ptr<app::AppState>) {}
void register_commands(app::Dispatcher&) {}

}  // namespace sidecar
