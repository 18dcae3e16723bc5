#pragma once
// Keyboard pieces shared by the keyboard actions and their tests.
#include <X11/X.h>

#include <functional>
#include <string>
#include <vector>

typedef struct _XDisplay Display;

namespace cua_actions {

// What a chord presses: modifier keys held around it and the keys pressed in order.
struct ComboPlan {
  std::vector<KeySym> modifiers;
  std::vector<KeySym> keys;
};

// From normalised tokens: shift, option, command and control become modifiers (command is
// Control here), known keys are pressed, unknown ones ignored; with no key left, the last
// token's own key is pressed when it has one.
ComboPlan plan_combination(const std::vector<std::string>& tokens);

// Types each character as its own key press through a spare keycode when the layout lacks it
// (the path taken when the clipboard cannot be owned).
void type_with_key_events(Display* dpy, const std::u32string& chars);

// The typing action pastes, then waits `ms` milliseconds for the target to fetch the text before
// the user's clipboard comes back. Tests replace that sleep with a wait for the target's paste,
// so that a slow target on a loaded machine does not change the outcome; an empty function puts
// the sleep back.
void set_paste_wait_for_testing(std::function<void(int ms)> wait);

}  // namespace cua_actions
