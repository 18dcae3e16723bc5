#pragma once
// What the window does when the page's web process ends under it, and whether the view may ask
// for hardware-accelerated compositing. No GTK in here: the decisions are tested on their own.
#include <filesystem>
#include <string>
#include <string_view>

namespace shell {

// Reloads one window makes after its web process ended. Past this the process keeps dying
// (a driver that faults on every start), so the window stops reloading and says so instead.
inline constexpr int kMaxWebProcessReloads = 5;

// The query the reloaded page is opened with, so that it tells the user what happened.
inline constexpr std::string_view kRecoveredQuery = "recovered=web-process";

// The address the window reloads after its web process ended: the page's own address with the
// recovery mark (an address that already has a query keeps it).
std::string recovered_page_url(std::string_view page_url);

// Whether only software GL can draw here: Mesa is told to use software rendering
// (`always_software` is LIBGL_ALWAYS_SOFTWARE), or `dri_dir` (/dev/dri) has no render node.
// Accelerated compositing then runs the software rasteriser in a compositor thread, which is slow
// and has crashed the web process, so the view composites without it.
bool only_software_gl(const std::filesystem::path& dri_dir, const char* always_software);

}  // namespace shell
