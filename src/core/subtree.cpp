#include "core/subtree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace core::subtree {
namespace {

// Reads a small /proc file whole (they are generated at once); empty when it cannot be read.
std::string read_small(const std::string& path) {
  std::string text;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
    // A thread's children list is a few pids; a bigger one is cut rather than grown without end.
    if (text.size() > (1u << 20)) break;
  }
  ::close(fd);
  return text;
}

void parse_pids(const std::string& text, std::vector<int>& out) {
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    while (p < end && (*p < '0' || *p > '9')) ++p;
    int pid = 0;
    auto [next, ec] = std::from_chars(p, end, pid);
    if (ec == std::errc() && pid > 0) out.push_back(pid);
    p = next == p ? p + 1 : next;
  }
}

std::vector<int> numeric_entries(const std::string& folder) {
  std::vector<int> out;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return out;
  while (dirent* e = ::readdir(dir)) {
    int n = 0;
    auto [next, ec] = std::from_chars(e->d_name, e->d_name + std::strlen(e->d_name), n);
    if (ec == std::errc() && *next == '\0' && n > 0) out.push_back(n);
  }
  ::closedir(dir);
  return out;
}

// The children of `pid`, from each of its threads' lists (an orphan comes back to whichever
// thread of the subreaper the kernel picks).
void children_from_threads(int pid, std::vector<int>& out) {
  std::string base = "/proc/" + std::to_string(pid) + "/task/";
  for (int tid : numeric_entries(base)) parse_pids(read_small(base + std::to_string(tid) + "/children"), out);
}

bool kernel_lists_children() {
  static const bool lists = [] {
    std::string self = std::to_string(::getpid());
    return ::access(("/proc/" + self + "/task/" + self + "/children").c_str(), F_OK) == 0;
  }();
  return lists;
}

// Every process's parent, from /proc/<pid>/stat (the fourth field, after the name in parentheses).
std::unordered_map<int, std::vector<int>> children_by_parent() {
  std::unordered_map<int, std::vector<int>> map;
  for (int pid : numeric_entries("/proc")) {
    std::string stat = read_small("/proc/" + std::to_string(pid) + "/stat");
    auto paren = stat.rfind(')');
    if (paren == std::string::npos || paren + 4 >= stat.size()) continue;
    const char* p = stat.data() + paren + 4;  // ") S " then the parent
    int parent = 0;
    auto [next, ec] = std::from_chars(p, stat.data() + stat.size(), parent);
    if (ec == std::errc()) map[parent].push_back(pid);
  }
  return map;
}

void pause_briefly() {
  timespec t{0, 1'000'000};  // 1 ms: long enough for killed processes to be torn down
  while (::nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

}  // namespace

std::vector<int> descendants_of(int root, std::size_t max_count) {
  std::vector<int> found;
  std::unordered_set<int> seen{root};
  std::unordered_map<int, std::vector<int>> parents;
  bool by_threads = kernel_lists_children();
  if (!by_threads) parents = children_by_parent();
  std::vector<int> queue{root};
  for (std::size_t i = 0; i < queue.size() && found.size() < max_count; ++i) {
    std::vector<int> kids;
    if (by_threads)
      children_from_threads(queue[i], kids);
    else if (auto it = parents.find(queue[i]); it != parents.end())
      kids = it->second;
    for (int kid : kids) {
      if (!seen.insert(kid).second) continue;
      found.push_back(kid);
      queue.push_back(kid);
      if (found.size() >= max_count) break;
    }
  }
  return found;
}

void signal_descendants(int sig) {
  for (int pid : descendants_of(::getpid())) ::kill(pid, sig);
}

void reap_ended(const Reaped& reaped) {
  for (;;) {
    int status = 0;
    pid_t pid = ::waitpid(-1, &status, WNOHANG);
    if (pid < 0 && errno == EINTR) continue;
    if (pid <= 0) return;
    if (reaped) reaped(pid, status);
  }
}

bool end_descendants(const Reaped& reaped, const EndLimits& limits) {
  auto deadline = std::chrono::steady_clock::now() + limits.time;
  const int self = ::getpid();
  // Once a process has been sent SIGSTOP its fork fails, so its list of children is final; a
  // round that finds nothing new has therefore stopped the whole tree.
  std::unordered_set<int> stopped;
  for (int round = 0; round < limits.freeze_rounds && std::chrono::steady_clock::now() < deadline; ++round) {
    bool fresh = false;
    for (int pid : descendants_of(self)) {
      if (!stopped.insert(pid).second) continue;
      ::kill(pid, SIGSTOP);
      fresh = true;
    }
    if (!fresh) break;
  }
  // Only pids read from the tree again are killed: a frozen process cannot end, and one that
  // ended is collected by nobody but this process, so none of these pids can have been reused.
  for (;;) {
    auto pids = descendants_of(self);
    for (int pid : pids) ::kill(pid, SIGKILL);
    reap_ended(reaped);
    if (pids.empty()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    pause_briefly();
  }
}

}  // namespace core::subtree
