/*
 * Decides by substring matching whether the current input source types English letters directly.
 * get_keyboard_input_status reads the active input method's listing and the keyboard layout,
 * classify_keyboard_input weighs the two, and to_json shapes the answer for the page. A source
 * that cannot be read is not an error: the other one decides, and with neither the id is "unknown"
 * and a warning is due.
 */
#include "platform/keyboard_input_status.hpp"

#include <algorithm>
#include <array>
#include <sstream>

#include "core/result.hpp"
#include "core/text.hpp"
#include "platform/keyboard_x11.hpp"

namespace platform {

using namespace core;
namespace {

// Matching is case-sensitive, so callers pass text already in lower case.
bool contains_any(std::string_view text, std::initializer_list<std::string_view> needles) {
  return std::any_of(needles.begin(), needles.end(),
                     [&](std::string_view n) { return text.find(n) != std::string_view::npos; });
}

}  // namespace

std::string source_id_from_listing(std::string_view selected_sources) {
  std::size_t pos = 0;
  // The last line needs no newline: its end becomes the text's size, and pos then moves one past
  // that, which ends the loop.
  while (pos <= selected_sources.size()) {
    std::size_t end = selected_sources.find('\n', pos);
    if (end == std::string_view::npos) end = selected_sources.size();
    std::string_view line = selected_sources.substr(pos, end - pos);
    pos = end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = core::text::trim(line);
    if (line.find("Input Source ID") == std::string_view::npos) continue;
    auto eq = line.find('=');
    if (eq == std::string_view::npos) break;
    // The wrapping is peeled from the outside in, as quotes can be reached only once the semicolon
    // is gone: "xkb.keylayout.us"; in quotes loses the semicolon, then the quotes. An empty value
    // lets the search go on to the next line.
    std::string_view value = core::text::trim(line.substr(eq + 1));
    while (value.ends_with(';')) value.remove_suffix(1);
    value = core::text::trim(value);
    while (value.starts_with('"')) value.remove_prefix(1);
    while (value.ends_with('"')) value.remove_suffix(1);
    if (!value.empty()) return std::string(value);
  }
  return "unknown";
}

KeyboardInputStatus classify_keyboard_input(std::string_view selected_sources,
                                            const core::Expected<std::string>& current_layout) {
  KeyboardInputStatus status;
  // A layout that was read wins over the listing's id. The listing is still searched below, so an
  // active input method counts even when the id names a plain layout.
  status.source_id = (current_layout && !current_layout->empty()) ? *current_layout
                                                                  : source_id_from_listing(selected_sources);
  std::string id = core::text::ascii_lower(status.source_id);
  bool english = false;
  if (id != "unknown") {
    std::string text = core::text::ascii_lower(selected_sources);
    // The needles are lower case because the listing was lowered. A listing built by
    // input_method_listing has the "Input Mode" kind, so it matches the first test whatever its
    // engine is called.
    bool input_method = text.find("inputsourcekind = \"input mode\"") != std::string::npos ||
                        (text.find("inputsourcekind = \"keyboard input method\"") != std::string::npos &&
                         contains_any(text, {"com.apple.inputmethod.", "sogou", "rime", "googlepinyin"})) ||
                        contains_any(id, {"pinyin", "scim", "zhuyin", "cangjie", "wubi", "shuangpin",
                                          "chinese", "inputmethod", ".ime"});
    // An input method overrules the id. With "xkb.keylayout.us" and an empty listing this is true
    // through ".keylayout."; with an active engine it is false.
    english = !input_method && contains_any(id, {".abc", ".us", "english", "roman", ".keylayout."});
  }
  status.is_english = english;
  status.needs_warning = !english;
  return status;
}

core::Json to_json(const KeyboardInputStatus& status) {
  return {{"sourceId", status.source_id},
          {"isEnglish", status.is_english},
          {"needsWarning", status.needs_warning}};
}

KeyboardInputStatus get_keyboard_input_status() {
  // An input method that cannot be asked counts as none; the layout alone then decides.
  auto listing = platform::keyboard::active_input_method_listing();
  return classify_keyboard_input(listing.value_or(""), platform::keyboard::current_layout_source_id());
}

}  // namespace platform
