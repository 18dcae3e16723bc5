#pragma once
// The desktop's opener for links: `xdg-open`, looked up on PATH (so tests can put a recording
// fake first), given the address as one argument, without a shell. Every external link goes
// through it (sign-in, the account centre's pages, links in the page), so that where one opens,
// all do, also on a desktop that registered no default browser with GIO.
//
// Thread-safety: callable from any thread; it never waits for the opener to end.
#include <chrono>
#include <functional>
#include <string>

#include "core/result.hpp"

namespace platform {

inline constexpr const char* kLinkOpener = "xdg-open";
// How long an opener is watched for a failure after it started (as long as a sign-in waits for
// its callback); a browser it runs in the foreground may live much longer, and its end then says
// nothing about the link.
inline constexpr std::chrono::seconds kOpenerWatch{300};

// Told, on the task pool, when the opener started but then ended without showing the address
// (it exits non-zero when no browser will run): "xdg-open exited with status 3".
using LateOpenFailure = std::function<void(const std::string& message)>;

// Starts the opener for `url`. Fails with "failed to open <url>: <the system's text>" when it
// cannot start. The caller checks which addresses may be opened.
core::Expected<void> open_link(const std::string& url, const LateOpenFailure& failed_later = {});

}  // namespace platform
