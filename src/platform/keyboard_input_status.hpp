#pragma once
// Whether the current keyboard input source types English letters directly or goes through an
// input method (Chinese and others), so that the page can warn before a shortcut-heavy task.
#include <expected>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace platform {

struct KeyboardInputStatus {
  std::string source_id;  // "unknown" when none could be read
  bool is_english = false;
  bool needs_warning = true;  // always !is_english
};

// The identifier on the first "Input Source ID" line of a selected-sources listing that has a
// value; "unknown" when there is none, or when the first such line has no "=".
std::string source_id_from_listing(std::string_view selected_sources);

// The classification rules. `selected_sources` is the listing of selected input sources ("" when it
// could not be read); `current_layout` the current keyboard layout's source id, when read.
KeyboardInputStatus classify_keyboard_input(std::string_view selected_sources,
                                            const core::Expected<std::string>& current_layout);

// {"sourceId", "isEnglish", "needsWarning"}
core::Json to_json(const KeyboardInputStatus& status);

// Reads the platform's current input source and classifies it. Never fails.
KeyboardInputStatus get_keyboard_input_status();

}  // namespace platform
