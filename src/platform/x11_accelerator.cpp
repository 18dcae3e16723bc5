/*
 * Turns accelerator text into a key and modifier bits, and renders the result for logs.
 * parse_accelerator splits the text at "+", sends the last token to parse_key and those before it
 * to parse_modifier, and packs both results into one id. Errors from the two helpers name the bad
 * token, and parse_accelerator adds the full text. No state is kept, so equal input gives equal
 * output, and different spellings of one shortcut end in the same id.
 */
#include <X11/keysym.h>

#include <algorithm>
#include <cctype>
#include <vector>

#include "core/result.hpp"
#include "core/text.hpp"
#include "x11_shortcut.hpp"

namespace platform {
namespace {

struct NamedKey {
  std::string_view name;       // lower-case spelling accepted in accelerators
  std::string_view canonical;  // the rendering
  unsigned long keysym;
};

// Aliases repeat the canonical name and keysym of their key, so "esc" and "Escape" compare equal
// once parsed. The first column must be lower case, because the token is lowered before the
// lookup. The plus key has a word here since "+" is the separator.
constexpr NamedKey kNamedKeys[] = {
    {"space", "Space", XK_space},
    {"enter", "Enter", XK_Return},
    {"return", "Enter", XK_Return},
    {"tab", "Tab", XK_Tab},
    {"escape", "Escape", XK_Escape},
    {"esc", "Escape", XK_Escape},
    {"backspace", "Backspace", XK_BackSpace},
    {"delete", "Delete", XK_Delete},
    {"insert", "Insert", XK_Insert},
    {"home", "Home", XK_Home},
    {"end", "End", XK_End},
    {"pageup", "PageUp", XK_Page_Up},
    {"pagedown", "PageDown", XK_Page_Down},
    {"up", "ArrowUp", XK_Up},
    {"down", "ArrowDown", XK_Down},
    {"left", "ArrowLeft", XK_Left},
    {"right", "ArrowRight", XK_Right},
    {"arrowup", "ArrowUp", XK_Up},
    {"arrowdown", "ArrowDown", XK_Down},
    {"arrowleft", "ArrowLeft", XK_Left},
    {"arrowright", "ArrowRight", XK_Right},
    {"minus", "Minus", XK_minus},
    {"-", "Minus", XK_minus},
    {"equal", "Equal", XK_equal},
    {"=", "Equal", XK_equal},
    {"comma", "Comma", XK_comma},
    {",", "Comma", XK_comma},
    {"period", "Period", XK_period},
    {".", "Period", XK_period},
    {"slash", "Slash", XK_slash},
    {"/", "Slash", XK_slash},
    {"backquote", "Backquote", XK_grave},
    {"`", "Backquote", XK_grave},
    {"semicolon", "Semicolon", XK_semicolon},
    {";", "Semicolon", XK_semicolon},
    {"plus", "Plus", XK_plus},
};

core::Expected<std::pair<std::string, unsigned long>> parse_key(std::string_view token) {
  std::string l = core::text::ascii_lower(token);
  if (l.size() == 1 && std::isdigit(static_cast<unsigned char>(l[0])))
    return std::pair{std::string("Digit") + l, static_cast<unsigned long>(XK_0 + (l[0] - '0'))};
  // The unshifted keysym is used whatever the case of the token; Shift is expressed through the
  // modifiers alone.
  if (l.size() == 1 && std::isalpha(static_cast<unsigned char>(l[0])))
    return std::pair{std::string("Key") + static_cast<char>(std::toupper(l[0])),
                     static_cast<unsigned long>(XK_a + (l[0] - 'a'))};
  // A lone "f" was taken as a letter above. The length limit keeps stoi to two digits at most;
  // "f05" gives 5 and so "F5", while "f0" and "f25" fall through to the unknown key error.
  if (l.size() >= 2 && l.size() <= 3 && l[0] == 'f' &&
      std::all_of(l.begin() + 1, l.end(), [](unsigned char c) { return std::isdigit(c); })) {
    int n = std::stoi(l.substr(1));
    if (n >= 1 && n <= 24)
      return std::pair{"F" + std::to_string(n), static_cast<unsigned long>(XK_F1 + n - 1)};
  }
  for (const auto& k : kNamedKeys)
    if (k.name == l) return std::pair{std::string(k.canonical), k.keysym};
  return core::fail(core::ErrorCode::invalid_argument, "unknown key \"" + std::string(token) + "\"");
}

// Returns a single Modifier bit, which the caller ORs in, so order and repetition of modifiers
// make no difference.
core::Expected<unsigned> parse_modifier(std::string_view token) {
  std::string l = core::text::ascii_lower(token);
  if (l == "commandorcontrol" || l == "cmdorctrl" || l == "commandorctrl" || l == "cmdorcontrol")
    return kControl;
  if (l == "command" || l == "cmd" || l == "control" || l == "ctrl") return kControl;
  if (l == "shift") return kShift;
  if (l == "alt" || l == "option") return kAlt;
  if (l == "super" || l == "meta") return kSuper;
  return core::fail(core::ErrorCode::invalid_argument, "unknown modifier \"" + std::string(token) + "\"");
}

}  // namespace

core::Expected<Accelerator> parse_accelerator(std::string_view text) {
  std::vector<std::string_view> tokens;
  std::size_t start = 0;
  // Splitting keeps empty tokens: "Ctrl+" gives "Ctrl" and "", which lets the checks below tell a
  // missing key from a missing modifier. There is always at least one token, so back() is valid.
  while (true) {
    auto plus = text.find('+', start);
    auto token = text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start);
    tokens.push_back(token);
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  // Trimming comes before the empty checks, so "Ctrl + A" is accepted and a text of blanks counts
  // as empty.
  for (auto& t : tokens) t = core::text::trim(t);
  if (tokens.size() == 1 && tokens[0].empty())
    return core::fail(core::ErrorCode::invalid_argument, std::string("empty accelerator"));

  Accelerator acc;
  for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
    // "Ctrl++" ends here, as its middle token is empty.
    if (tokens[i].empty())
      return core::fail(core::ErrorCode::invalid_argument,
                        "invalid accelerator \"" + std::string(text) + "\"");
    auto mod = parse_modifier(tokens[i]);
    if (!mod) return core::fail(mod.error().code, mod.error().message + " in \"" + std::string(text) + "\"");
    acc.modifiers |= *mod;
  }
  if (tokens.back().empty())
    return core::fail(core::ErrorCode::invalid_argument,
                      "accelerator \"" + std::string(text) + "\" has no key");
  auto key = parse_key(tokens.back());
  if (!key) return core::fail(key.error().code, key.error().message + " in \"" + std::string(text) + "\"");
  acc.key = key->first;
  acc.keysym = key->second;
  // The modifiers fill the low four bits and the keysym the bits above, so different shortcuts
  // cannot share an id. For "Ctrl+Shift+2" the keysym is 50 and the modifiers are 3, giving 50 *
  // 16 + 3 = 803. A fifth modifier bit would need a larger factor.
  acc.id = static_cast<std::uint32_t>(acc.keysym * 16 + acc.modifiers);
  return acc;
}

// Names appear in the fixed order of the calls below, not as typed: "Ctrl+Shift+2" gives mods
// "SHIFT | CONTROL".
std::string describe(const Accelerator& a) {
  std::string mods;
  auto add = [&](unsigned bit, const char* name) {
    if (!(a.modifiers & bit)) return;
    if (!mods.empty()) mods += " | ";
    mods += name;
  };
  add(kShift, "SHIFT");
  add(kControl, "CONTROL");
  add(kAlt, "ALT");
  add(kSuper, "SUPER");
  if (mods.empty()) mods = "NONE";
  return "Shortcut { mods: " + mods + ", key: " + a.key + ", id: " + std::to_string(a.id) + " }";
}

}  // namespace platform
