#include "core/subtree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>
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
  // Read in as few calls as can be: the kernel builds a children list afresh at each read, and
  // children that end or come back between two reads may be left out of both. The buffer is made
  // on a thread's first read and kept for its next: as a buffer in thread-local storage itself it
  // would be part of every thread the process starts (GTK's and WebKit's too), each of which
  // zeroes its own copy, whether or not it ever reads here.
  constexpr std::size_t kBufferSize = 1 << 16;
  thread_local std::unique_ptr<char[]> buf;
  if (!buf) buf = std::make_unique_for_overwrite<char[]>(kBufferSize);
  for (;;) {
    ssize_t n = ::read(fd, buf.get(), kBufferSize);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf.get(), static_cast<std::size_t>(n));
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

// A process's state letter from /proc/<pid>/stat (the field after the name in parentheses); 0
// when it is gone.
char state_of(int pid) {
  std::string stat = read_small("/proc/" + std::to_string(pid) + "/stat");
  auto paren = stat.rfind(')');
  if (paren == std::string::npos || paren + 2 >= stat.size()) return 0;
  return stat[paren + 2];
}

// Stopped, traced, ended or gone: a process in one of these states forks nothing.
bool holds_still(char state) {
  return state == 0 || state == 'T' || state == 't' || state == 'Z' || state == 'X' || state == 'x';
}

// Ended, gone, or in the kernel, where a pending SIGKILL ends it on its way out.
bool cannot_run(char state) {
  return state == 0 || state == 'Z' || state == 'X' || state == 'x' || state == 'D';
}

void pause_briefly() {
  timespec t{0, 1'000'000};  // 1 ms: long enough for killed processes to be torn down
  while (::nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

}  // namespace

std::vector<int> descendants_of(int root, std::size_t max_count,
                                const std::function<void(int pid)>& on_found) {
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
      if (on_found) on_found(kid);
      found.push_back(kid);
      queue.push_back(kid);
      if (found.size() >= max_count) break;
    }
  }
  return found;
}

std::vector<int> children_of(int pid) {
  std::vector<int> kids;
  if (kernel_lists_children()) {
    children_from_threads(pid, kids);
  } else if (auto map = children_by_parent(); map.contains(pid)) {
    kids = std::move(map[pid]);
  }
  std::ranges::sort(kids);
  auto dup = std::ranges::unique(kids);
  kids.erase(dup.begin(), dup.end());
  return kids;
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

namespace {

// Stops every descendant of `root` with SIGSTOP round by round until a round finds none new and
// sees every one of them stopped, or the rounds or the time run out. Once a process has stopped its
// fork fails, so its list of children is final; such a round has therefore frozen the whole tree.
// Sent SIGSTOP is not yet stopped: a process may finish a fork it had begun, and a pid seen in an
// earlier round may since belong to a new process (its first holder ended and was collected by
// its parent, which was not stopped yet). Both show as running and are stopped in another round.
void freeze_below(int root, const EndLimits& limits, std::chrono::steady_clock::time_point deadline) {
  std::unordered_set<int> stopped;
  // Processes of another user (a set-user-ID program) refuse every signal of ours: they are not
  // waited for, as they will never stop.
  std::unordered_set<int> refused;
  auto stop = [&](int pid) {
    if (::kill(pid, SIGSTOP) != 0 && errno == EPERM) refused.insert(pid);
  };
  for (int round = 0; round < limits.freeze_rounds && std::chrono::steady_clock::now() < deadline; ++round) {
    // Each process is stopped as soon as it is found, before its own children are read: a tree
    // that keeps forking away and ending (a new pid every few milliseconds) is caught in the
    // moment, where stopping what a whole listing found would come after it is gone.
    bool fresh = false;
    auto pids = descendants_of(root, kMostDescendants, [&](int pid) {
      if (!stopped.insert(pid).second) return;
      stop(pid);
      fresh = true;
    });
    if (fresh) continue;
    bool frozen = true;
    for (int pid : pids) {
      if (refused.contains(pid) || holds_still(state_of(pid))) continue;
      stop(pid);
      frozen = frozen && refused.contains(pid);
    }
    if (frozen) return;
  }
}

}  // namespace

void kill_tree_below(int root, const EndLimits& limits) {
  freeze_below(root, limits, std::chrono::steady_clock::now() + limits.time);
  for (int pid : descendants_of(root)) ::kill(pid, SIGKILL);
}

bool end_descendants(const Reaped& reaped, const EndLimits& limits) {
  auto deadline = std::chrono::steady_clock::now() + limits.time;
  const int self = ::getpid();
  freeze_below(self, limits, deadline);
  // Only pids read from the tree again are killed: a frozen process cannot end, and one that
  // ended is collected by nobody but this process, so none of these pids can have been reused.
  // Past the time limit the end is given up only when what is left cannot run any more (killed and
  // stuck in the kernel, or ended); a tree that escaped the freeze is killed round by round until
  // none of it runs, within a bound of its own so that no tree keeps the helper forever.
  auto last_resort = deadline + limits.time * 3;
  for (;;) {
    auto pids = descendants_of(self);
    for (int pid : pids) ::kill(pid, SIGKILL);
    reap_ended(reaped);
    if (pids.empty()) return true;
    auto now = std::chrono::steady_clock::now();
    if (now >= last_resort) return false;
    if (now >= deadline && std::ranges::all_of(pids, [](int pid) { return cannot_run(state_of(pid)); }))
      return false;
    pause_briefly();
  }
}

}  // namespace core::subtree
