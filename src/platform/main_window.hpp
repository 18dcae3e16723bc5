#pragma once
// The main window as other subsystems may ask for it.
#include <expected>
#include <string>

#include "core/app_handle.hpp"
#include "core/result.hpp"
#include "core/thread_affinity.hpp"

namespace platform {

// Shows, restores and focuses the main window through the window shell; does nothing without one.
// Never fails and logs nothing.
HALVON_ANY_THREAD void activate_main_window(core::AppHandle& app);

// Turns the main window's shadow on and has it recomputed. X11 windows have no shadow of their
// own (the window manager or compositor draws it, and follows theme changes by itself), so this
// succeeds without doing anything, with or without a main window.
HALVON_ANY_THREAD core::Expected<void> refresh_macos_window_shadow(core::AppHandle* app);

}  // namespace platform
