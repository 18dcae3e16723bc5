#pragma once
// The desktop's opener for links: `xdg-open`, looked up on PATH (so tests can put a recording
// fake first), given the address as one argument, without a shell. Every external link goes
// through it (sign-in, the account centre's pages, links in the page), so that where one opens,
// all do, also on a desktop that registered no default browser with GIO.
//
// Thread-safety: callable from any thread; neither function waits for the opener on the caller's
// thread.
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

// How long a link button waits for the opener's own answer. xdg-open hands the address to a
// running browser and ends within a moment, and fails (status 3 or 4: no browser will run) as
// quickly; one still running after this runs a browser in the foreground, so the link showed.
inline constexpr std::chrono::milliseconds kOpenerAnswerWait{1500};

// Told once how the opener answered.
using OpenAnswer = std::function<void(core::Expected<void> opened)>;

// Starts the opener for `url` and tells `answered` how it went: the failure to start (on the
// caller's thread, as open_link says it), "failed to open <url>: xdg-open exited with status 3"
// when it ends other than with status 0 within `wait`, success when it ends with 0 or still runs
// when `wait` has passed (both on the task pool). An opener that fails after that goes to
// `failed_later`, as open_link does. The reaper collects the opener whenever it ends.
void open_link_answered(const std::string& url, std::chrono::milliseconds wait, const OpenAnswer& answered,
                        const LateOpenFailure& failed_later = {});

}  // namespace platform
