/*
 * Waits for one matching event by turns: search Xlib's queue, then sleep on the socket for the
 * time left. connection.hpp includes this at its end, after declaring wait_readable, which the
 * template calls.
 */
#pragma once
#include <chrono>

namespace cua_actions::x11 {

// Events that do not match stay queued for whoever handles them later.
template <class Pred>
bool wait_event(Display* dpy, XEvent& out, int timeout_ms, Pred pred) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  auto trampoline = [](Display*, XEvent* ev, XPointer arg) -> Bool {
    return (*reinterpret_cast<Pred*>(arg))(*ev) ? True : False;
  };
  for (;;) {
    // Searched before the deadline is tested, so a timeout of 0 still finds an event that is
    // already queued.
    if (XCheckIfEvent(dpy, &out, trampoline, reinterpret_cast<XPointer>(&pred))) return true;
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    wait_readable(dpy, static_cast<int>(left.count()));
  }
}

}  // namespace cua_actions::x11
