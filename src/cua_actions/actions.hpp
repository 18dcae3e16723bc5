#pragma once
// The action bodies behind dispatch. Each takes the parameter object and answers a computer-use
// action result; none throws on bad input.
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "display.hpp"

typedef struct _XDisplay Display;

namespace cua_actions {

using nlohmann::json;

json ok_result();
json ok_result(json data);
json error_result(std::string text);
// The error text of an action that found no X display.
std::string no_display(const std::string& cause);

void pause_ms(int ms);

// The current XRandR monitors as displays (never empty).
std::vector<DisplayInfo> current_displays(Display* dpy);

json handle_click(const json& params, bool right_button);
json handle_move(const json& params);
json handle_drag(const json& params);
json handle_scroll(const json& params);

json handle_type(const json& params);
json handle_press(const json& params);
json handle_press_combination(const json& params);

json handle_screenshot(const json& params);

json handle_open_app(const json& params);
json handle_run_applescript(const json& params);
json handle_check_permissions(const json& params);

// Shows the click indicator for one click at a root-window point, in the background: the call
// returns at once, and a click that comes while too many indicators still show gets none.
void queue_click_indicator(double x, double y);

}  // namespace cua_actions
