#pragma once
// The CLIPBOARD selection: reading every target its owner offers, and owning it ourselves.
//
// X11 keeps clipboard data in the owning program, so putting content back means serving it: a
// process-wide owner thread, with a connection of its own, answers requests for whatever it was
// last given until another program takes the selection.
#include <X11/Xlib.h>

#include <optional>
#include <string>
#include <vector>

namespace cua_actions::x11 {

// One representation the owner offered: the target name, the property type and format the
// owner answered with, and the raw property bytes (format-32 data as Xlib's longs).
struct ClipTarget {
  std::string target;
  std::string type;
  int format = 8;
  std::string data;
};
using ClipContents = std::vector<ClipTarget>;

// Bytes per property item as Xlib stores it (format-32 items are longs).
inline size_t property_unit_size(int format) {
  return format == 8 ? 1 : format == 16 ? sizeof(short) : sizeof(long);
}

// Reads every target of the current CLIPBOARD owner. Empty when nobody owns the selection; the
// bookkeeping targets (TARGETS, TIMESTAMP, MULTIPLE, ...) are not part of the contents.
ClipContents read_clipboard(Display* dpy);

// Makes the owner thread own CLIPBOARD and serve `contents`. Answers false when the thread
// cannot reach the display or the server refused the ownership.
bool serve_clipboard(ClipContents contents);

// Gives up the selection when the owner thread holds it, leaving the clipboard empty.
void release_clipboard();

// The targets under which a plain text is offered.
ClipContents text_contents(const std::string& utf8);

}  // namespace cua_actions::x11
