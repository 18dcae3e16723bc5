#pragma once
// The shell's built-in commands, by full name ("plugin:window|minimize"). Most answer at once
// on the main thread; dialogs answer when the user is done and file access runs on the task pool.
#include <functional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>

#include "core/args.hpp"
#include "shell_state.hpp"

namespace shell {

using nlohmann::json;

// Answers through the Reply, now or later.
using AsyncBuiltin = std::function<void(WebWindow& win, const json& args, std::string_view cmd, Reply reply)>;
// Answers before it returns.
using SyncBuiltin = std::function<core::Result(WebWindow& win, const json& args, std::string_view cmd)>;

class BuiltinTable {
 public:
  void add(std::string name, SyncBuiltin fn);
  void add_async(std::string name, AsyncBuiltin fn);
  const AsyncBuiltin* find(const std::string& name) const;

 private:
  std::unordered_map<std::string, AsyncBuiltin> table_;
};

void add_window_builtins(BuiltinTable& table);
void add_path_builtins(BuiltinTable& table);
void add_fs_builtins(BuiltinTable& table);
void add_dialog_builtins(BuiltinTable& table);
void add_misc_builtins(BuiltinTable& table);

// The longest side, in device pixels, a window size from the page may have. The web process
// draws the whole view into buffers of that size: under Xvfb a window of 16384 x 16384 ended it
// (the page reloaded, and would again at every reload at that size), 8192 x 8192 it survived and
// 4096 x 4096 it drew at ease. 8192 is more than the width of the largest monitors made (8K is
// 7680 wide), so no monitor's work area is ever cut.
inline constexpr int kMaxWindowSide = 8192;

// A size the page asked for, in logical pixels (`width` x `height`, each at least 1), held to
// kMaxWindowSide device pixels a side at `scale` device pixels per logical one.
std::pair<int, int> bounded_window_size(double width, double height, int scale);

// The window reported its size (a configure event): keeps the size the page asked for.
void window_configured(WebWindow& win, int width, int height);

// The home directory the file scopes and "home" resolve against: the app's home directory when it
// is set and not empty, else the password entry.
std::string home_dir();

// The window icon at each side a window manager draws (kWindowIconSides), scaled from the embedded
// PNG once; null when the PNG is empty or cannot be read. The caller owns the list and its images.
inline constexpr int kWindowIconSides[] = {16, 32, 48, 64, 128};
GList* window_icons(std::span<const unsigned char> png);
// Starts making the window's icons from `png` (which must outlive the program's windows) on a
// thread of its own, some 15 ms of decoding and scaling that need not hold up the first window;
// the first window takes them, waiting if they are not ready yet.
void prepare_window_icons(std::span<const unsigned char> png);

// Whether the desktop asks for a dark theme (GTK's dark preference or a "-dark" theme name).
bool prefers_dark();

}  // namespace shell
