/*
 * Cleans up key names and finds the X keysym for them. The two normalize functions strip "Key."
 * and lower the case, which the lookup relies on because it compares exactly. A name passes
 * through the named keys first, then the arrows "down" and "up", then the single characters; an
 * unknown name gives nullopt.
 */
#include "key_names.hpp"

#include <X11/keysym.h>

#include <algorithm>
#include <array>
#include <utility>

#include "core/text.hpp"

namespace cua_actions {
namespace {

// "delete" is the key that erases backwards; XK_Delete has the "forwarddelete" names. The count
// must match the entries: too small does not compile, and too large leaves blank entries that an
// empty name would match.
constexpr std::array<std::pair<std::string_view, KeySym>, 37> kNamedKeys{{
    {"return", XK_Return},
    {"ret", XK_Return},
    {"enter", XK_Return},
    {"tab", XK_Tab},
    {"space", XK_space},
    {"backspace", XK_BackSpace},
    {"delete", XK_BackSpace},
    {"escape", XK_Escape},
    {"esc", XK_Escape},
    {"command", XK_Control_L},
    {"cmd", XK_Control_L},
    {"shift", XK_Shift_L},
    {"capslock", XK_Caps_Lock},
    {"option", XK_Alt_L},
    {"alt", XK_Alt_L},
    {"control", XK_Control_L},
    {"ctrl", XK_Control_L},
    {"f1", XK_F1},
    {"f2", XK_F2},
    {"f3", XK_F3},
    {"f4", XK_F4},
    {"f5", XK_F5},
    {"f6", XK_F6},
    {"f7", XK_F7},
    {"f8", XK_F8},
    {"f9", XK_F9},
    {"f10", XK_F10},
    {"f11", XK_F11},
    {"f12", XK_F12},
    {"home", XK_Home},
    {"end", XK_End},
    {"pageup", XK_Prior},
    {"pagedown", XK_Next},
    {"forwarddelete", XK_Delete},
    {"forward_delete", XK_Delete},
    {"left", XK_Left},
    {"right", XK_Right},
}};

// The single characters of the ANSI key block, unshifted: lower-case letters, digits and the
// punctuation on their own keys. Their keysyms equal their ASCII codes.
constexpr std::string_view kSingleCharacters = "asdfhgzxcvbqweryt123465=97-80]ou[iplj'k;\\,/nm.`";

}  // namespace

std::optional<KeySym> key_name_to_keysym(std::string_view name) {
  for (const auto& [n, sym] : kNamedKeys)
    if (n == name) return sym;
  if (name == "down") return XK_Down;
  if (name == "up") return XK_Up;
  // "a" gives 0x61. Capitals and shifted signs such as "?" are not in the set and give nullopt.
  if (name.size() == 1 && kSingleCharacters.find(name[0]) != std::string_view::npos)
    return static_cast<KeySym>(static_cast<unsigned char>(name[0]));
  return std::nullopt;
}

// An empty `what` must return early, since find would match it forever without advancing.
std::string remove_all(std::string text, std::string_view what) {
  // One left-to-right pass: text that only forms `what` after a removal stays ("KeKey.y." -> "Key.").
  if (what.empty()) return text;
  std::string out;
  size_t from = 0;
  for (size_t at; (at = text.find(what, from)) != std::string::npos; from = at + what.size())
    out.append(text, from, at - from);
  out.append(text, from, std::string::npos);
  return out;
}

// Removal comes before lowering because "Key." is matched with its capital: "Key.Enter" becomes
// "enter".
std::string normalize_press_key(std::string_view key) {
  return core::text::ascii_lower(remove_all(std::string(key), "Key."));
}

// A quoted "Key.Ctrl" loses its prefix and quotes, becomes "ctrl" and then "control". A token of
// quotes alone comes back empty.
std::string normalize_combination_token(std::string_view token) {
  std::string t = remove_all(std::string(token), "Key.");
  t.erase(std::remove_if(t.begin(), t.end(), [](char c) { return c == '"' || c == '\''; }), t.end());
  t = core::text::ascii_lower(std::move(t));
  static constexpr std::pair<std::string_view, std::string_view> kAliases[] = {
      {"cmd", "command"}, {"alt", "option"},   {"esc", "escape"},
      {"ret", "return"},  {"ctrl", "control"}, {"delete", "backspace"}};
  for (const auto& [alias, full] : kAliases)
    if (t == alias) return std::string(full);
  return t;
}

}  // namespace cua_actions
