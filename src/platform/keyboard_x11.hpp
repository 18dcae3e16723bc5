#pragma once
// The current keyboard input source on Linux/X11, read in the two forms the input-source
// classification works on (the names mirror what macOS keeps under com.apple.HIToolbox):
//  - the current keyboard layout's source id, from XKB: "xkb.keylayout.<layout>[.<variant>]";
//  - a listing of the engaged input method (ibus or fcitx), in the `key = "value";` shape of the
//    macOS selected-input-sources listing, with InputSourceKind = "Input Mode". The listing is
//    empty when no input method is engaged (none configured, not running, inactive, or running a
//    plain keyboard layout such as ibus "xkb:us::eng" or fcitx "keyboard-us").
#include <expected>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace platform::keyboard {

// Errors: "cannot open X display", "X server has no XKB extension", "no XKB layout names".
core::Expected<std::string> current_layout_source_id();

// The input method framework named by XMODIFIERS, GTK_IM_MODULE or QT_IM_MODULE: "ibus", "fcitx"
// or "" for none.
std::string configured_input_method_framework();

// Asks the running framework (`ibus engine`, `fcitx5-remote`/`fcitx-remote`) for its engaged
// engine. Each query is bounded by a short time-out. Error when the framework cannot be asked.
core::Expected<std::string> active_input_method_listing();

// The listing for an engaged engine of a framework (exposed for tests); empty for layout engines.
std::string input_method_listing(std::string_view framework, std::string_view engine);

}  // namespace platform::keyboard
