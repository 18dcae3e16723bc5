#include "workspace_scan.hpp"

namespace workspace_scan {

void register_commands(app::Dispatcher&) {}

}  // namespace workspace_scan
