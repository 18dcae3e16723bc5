#pragma once
// Starts a private Xvfb on a display number chosen here. Xvfb's own `-displayfd` choice
// sometimes fails at start ("Cannot write display number to fd") when many servers start at
// once, so the number is picked from the lock and socket files, and a start that loses the race
// for a number moves on to the next one.
#include <sys/types.h>

#include <chrono>
#include <string>

namespace cua_test {

struct XvfbServer {
  pid_t pid = -1;
  std::string display;  // ":<n>"
};

// Returns once the server owns its display's lock and accepts connections on its socket; throws
// when no server came up within `limit`. The caller stops the server (SIGTERM, then waitpid).
XvfbServer start_xvfb(const std::string& screen, std::chrono::milliseconds limit = std::chrono::seconds(20));

}  // namespace cua_test
