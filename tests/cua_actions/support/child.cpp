/*
 * Runs other programs for the tests, either kept alive while their output is read line by line
 * against a deadline, or run to the end with all output collected. Both ways look the program up
 * in PATH and catch its standard output through a pipe. The line readers share one buffer, which
 * keeps bytes that arrived after the line being returned. Lines are used up as they are read, so
 * callers must wait for them in the order they are printed.
 */
#include "child.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

// Handed to each program, so variables the test has set by then reach it.
extern char** environ;

namespace cua_test {

Child::Child(std::vector<std::string> argv) {
  int fds[2];
  // Close-on-exec keeps these ends out of other programs started later. The copy made as
  // descriptor 1 does not carry the flag, so the child keeps its output.
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  int rc = posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // While this process held the write end too, reading would never see the end of the output.
  close(fds[1]);
  out_ = fds[0];
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
}

Child::~Child() {
  stop();
  if (out_ >= 0) close(out_);
}

void Child::stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  // Blocks until the process has ended and collects it, so no zombie stays. The -1 then makes a
  // second call, such as the destructor's, do nothing.
  waitpid(pid_, &status, 0);
  pid_ = -1;
}

// Gives nothing when the deadline passes or the output ends. A line already buffered is returned
// even after the deadline, and a last line without a newline is not returned.
std::optional<std::string> Child::next_line(std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    auto nl = buffer_.find('\n');
    if (nl != std::string::npos) {
      std::string line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      return line;
    }
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd pfd{out_, POLLIN, 0};
    // A timeout or an interrupted wait goes round again, where the time left is worked out afresh.
    if (poll(&pfd, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[4096];
    ssize_t n = read(out_, buf, sizeof buf);
    if (n <= 0) return std::nullopt;
    buffer_.append(buf, static_cast<size_t>(n));
  }
}

// Lines that do not match are dropped for good, and the limit covers the whole search, not each
// line.
std::optional<std::string> Child::wait_line(const std::function<bool(const std::string&)>& pred,
                                            std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (auto line = next_line(deadline))
    if (pred(*line)) return line;
  return std::nullopt;
}

std::optional<std::vector<std::string>> Child::lines_until(
    const std::function<bool(const std::string&)>& pred, std::chrono::milliseconds limit) {
  std::vector<std::string> out;
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (auto line = next_line(deadline)) {
    // The matching line is used up but not included. If it never comes, the lines gathered so far
    // are dropped and the result is empty.
    if (pred(*line)) return out;
    out.push_back(std::move(*line));
  }
  return std::nullopt;
}

RunResult run(const std::vector<std::string>& argv, const std::string& input) {
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  // The spawn call wants mutable pointers, which the constant argument list cannot give.
  std::vector<std::string> copy = argv;
  std::vector<char*> args;
  for (auto& a : copy) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  close(out[1]);
  RunResult result;
  if (rc == 0) {
    (void)!write(in[1], input.data(), input.size());
    // Lets a program that reads its input to the end see that end; otherwise it would wait on and
    // the read loop below with it.
    close(in[1]);
    char buf[65536];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0) result.out.append(buf, static_cast<size_t>(n));
    int status = 0;
    waitpid(pid, &status, 0);
    // A program ended by a signal has no exit code and gives -1.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  } else {
    close(in[1]);
  }
  close(out[0]);
  return result;
}

}  // namespace cua_test
