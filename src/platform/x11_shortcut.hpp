#pragma once
// System-wide keyboard shortcuts on X11: the accelerator grammar ("CommandOrControl+Shift+2") and
// key grabs on the root window over a connection of our own, watched from the GLib main loop.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "core/thread_affinity.hpp"

namespace platform {

enum Modifier : unsigned { kShift = 1u << 0, kControl = 1u << 1, kAlt = 1u << 2, kSuper = 1u << 3 };

struct Accelerator {
  unsigned modifiers = 0;  // Modifier bits
  std::string key;         // canonical key name: "Digit2", "KeyA", "F5", "Space", ...
  unsigned long keysym = 0;
  std::uint32_t id = 0;  // stable for equal accelerators
};

// Parses "Mod+Mod+Key" (case-insensitive). "CommandOrControl" and "Command" both mean Control
// here: Linux has no Command key and Super is the window manager's.
core::Expected<Accelerator> parse_accelerator(std::string_view text);

// A readable rendering of a shortcut for logs: "Shortcut { mods: CONTROL | SHIFT, key: Digit2, id: 7 }".
std::string describe(const Accelerator& accelerator);

// Grabs shortcuts on the X server named by DISPLAY. Must be created, used and destroyed on the
// thread that runs the default GLib main context; the handler runs there too.
class GlobalShortcuts {
 public:
  using Handler = std::function<void(const Accelerator&, bool pressed)>;
  explicit GlobalShortcuts(Handler handler);
  ~GlobalShortcuts();
  GlobalShortcuts(const GlobalShortcuts&) = delete;
  GlobalShortcuts& operator=(const GlobalShortcuts&) = delete;

  // Fails when the accelerator does not parse, there is no X display, the key is not on the
  // keyboard, another client holds the key, or it is registered already.
  HALVON_MAIN_THREAD core::Expected<void> register_shortcut(std::string_view accelerator);
  HALVON_MAIN_THREAD core::Expected<void> unregister(std::string_view accelerator);
  HALVON_MAIN_THREAD bool is_registered(std::string_view accelerator) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
