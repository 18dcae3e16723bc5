/*
 * Sorts chord tokens into modifiers and ordinary keys without touching the display, so the result
 * depends on the tokens alone.
 */
#include <X11/keysym.h>

#include "key_names.hpp"
#include "keyboard.hpp"

namespace cua_actions {

ComboPlan plan_combination(const std::vector<std::string>& tokens) {
  ComboPlan plan;
  for (const auto& t : tokens) {
    if (t == "shift")
      plan.modifiers.push_back(XK_Shift_L);
    else if (t == "option")
      plan.modifiers.push_back(XK_Alt_L);
    else if (t == "command" || t == "control")
      plan.modifiers.push_back(XK_Control_L);
    else if (auto sym = key_name_to_keysym(t))
      plan.keys.push_back(*sym);
  }
  // Only the last token gets this second lookup; if it was a modifier, it also stays in the
  // modifier list.
  if (plan.keys.empty() && !tokens.empty())
    if (auto sym = key_name_to_keysym(tokens.back())) plan.keys.push_back(*sym);
  return plan;
}

}  // namespace cua_actions
