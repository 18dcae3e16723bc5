#pragma once
// Starting system tools as child processes without a shell: arguments are passed as a list, so
// nothing in them is ever interpreted as shell syntax.
#include <expected>
#include <string>
#include <vector>

namespace core {

struct CapturedRun {
  int exit_status = -1;  // exit code, or -1 when the child was killed by a signal
  std::string out;
  std::string err;
};

// Runs `argv[0]` (looked up on PATH) with the rest as arguments, waits for it and captures both
// output streams. Standard input is /dev/null. Fails with the system's error text when the tool
// cannot be started.
std::expected<CapturedRun, std::string> run_capture(const std::vector<std::string>& argv);

// Starts a program without waiting for it, inheriting the standard streams. The child is reaped by
// a detached thread so it never lingers as a zombie. Fails with the system's error text.
std::expected<int, std::string> spawn_detached(const std::vector<std::string>& argv);

}  // namespace core
