/*
 * Answers every action with an "Unknown CUA action" error; the other two functions do nothing.
 */
#include "cua_actions.hpp"

#include <string>

namespace cua_actions {

nlohmann::json dispatch(std::string_view action, const nlohmann::json&) {
  return {{"ok", false}, {"error", "Unknown CUA action: " + std::string(action)}};
}

void ensure_indicator_binary() {}

void register_commands(app::Dispatcher&) {}

}  // namespace cua_actions
