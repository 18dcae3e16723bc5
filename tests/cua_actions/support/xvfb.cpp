#include "xvfb.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <vector>

extern char** environ;

namespace cua_test {
namespace {

using Clock = std::chrono::steady_clock;

// Display numbers tried, from an offset that depends on the process so that tests starting side
// by side rarely reach for the same number; xvfb-run's own choice starts at 99, below them.
constexpr int kFirstDisplay = 100;
constexpr int kDisplayRange = 800;
// A start that loses its number to another server is retried this many times on the next ones.
constexpr int kStartAttempts = 20;
constexpr int kPollMs = 10;

std::string socket_path(int n) { return "/tmp/.X11-unix/X" + std::to_string(n); }
std::string lock_path(int n) { return "/tmp/.X" + std::to_string(n) + "-lock"; }

bool taken(int n) {
  return access(socket_path(n).c_str(), F_OK) == 0 || access(lock_path(n).c_str(), F_OK) == 0;
}

// The pid written in the display's lock file, or -1 while there is none.
pid_t lock_owner(int n) {
  std::ifstream lock(lock_path(n));
  long pid = -1;
  if (!(lock >> pid)) return -1;
  return static_cast<pid_t>(pid);
}

bool accepts_connections(int n) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string path = socket_path(n);
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

pid_t spawn_xvfb(int n, const std::string& screen) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!getenv("CUA_TEST_XVFB_LOG")) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> argv = {
      "Xvfb", ":" + std::to_string(n), "-screen", "0", screen, "-nolisten", "tcp", "-noreset"};
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, "Xvfb", &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start Xvfb");
  return pid;
}

void stop(pid_t pid) {
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

}  // namespace

XvfbServer start_xvfb(const std::string& screen, std::chrono::milliseconds limit) {
  auto deadline = Clock::now() + limit;
  int offset = static_cast<int>(getpid() % kDisplayRange);
  int attempts = 0;
  for (int i = 0; i < kDisplayRange && attempts < kStartAttempts && Clock::now() < deadline; ++i) {
    int n = kFirstDisplay + (offset + i) % kDisplayRange;
    if (taken(n)) continue;
    ++attempts;
    pid_t pid = spawn_xvfb(n, screen);
    for (;;) {
      // A server that lost the number to another one ends at once; the next number is tried.
      if (waitpid(pid, nullptr, WNOHANG) == pid) break;
      if (lock_owner(n) == pid && accepts_connections(n)) return {pid, ":" + std::to_string(n)};
      if (Clock::now() >= deadline) {
        stop(pid);
        throw std::runtime_error("Xvfb did not come up on :" + std::to_string(n));
      }
      poll(nullptr, 0, kPollMs);
    }
  }
  throw std::runtime_error("Xvfb found no free display");
}

}  // namespace cua_test
