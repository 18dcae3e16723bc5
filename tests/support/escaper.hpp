#pragma once
// The escaping program of the containment tests (tests/fakes/escaper.sh): every process it makes
// names its folder on its command line, which is how a test finds what is left of it.
#include <dirent.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/wait_until.hpp"

#ifndef HALVON_TEST_FAKES
#error "HALVON_TEST_FAKES names the folder of tests/fakes"
#endif

namespace halvon_test {

inline std::string escaper() { return HALVON_TEST_FAKES "/escaper.sh"; }

// Live processes naming `dir` on their command line (a zombie is not live).
inline std::vector<int> survivors(const std::string& dir) {
  std::vector<int> found;
  DIR* proc = ::opendir("/proc");
  if (!proc) return found;
  while (dirent* e = ::readdir(proc)) {
    std::string name = e->d_name;
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (std::stoi(name) == ::getpid()) continue;
    // A process that ends while it is read fails the read (ESRCH), which the stream throws.
    std::string args, line;
    try {
      std::ifstream cmdline("/proc/" + name + "/cmdline");
      args.assign(std::istreambuf_iterator<char>(cmdline), std::istreambuf_iterator<char>());
      if (args.find(dir) == std::string::npos) continue;
      std::ifstream stat("/proc/" + name + "/stat");
      std::getline(stat, line);
    } catch (const std::exception&) {
      continue;
    }
    auto paren = line.rfind(')');
    if (paren == std::string::npos || paren + 2 >= line.size()) continue;
    char state = line[paren + 2];
    if (state != 'Z' && state != 'X') found.push_back(std::stoi(name));
  }
  ::closedir(proc);
  return found;
}

// Whether the escaper in `dir` hid a process away and hopped at least once.
inline bool escaped(const std::string& dir) {
  return wait_until(
      [&] { return std::filesystem::exists(dir + "/hidden") && std::filesystem::exists(dir + "/hop"); });
}

// Whether nothing the escaper in `dir` made is alive, waiting for that a bounded time. Ending a
// tree that keeps forking away may take the helper its whole freeze (10 s) and the rounds of
// killing after it (30 s) on a loaded machine, so the wait outlasts both; the limit only keeps a
// failure from hanging.
inline bool none_survive(const std::string& dir) {
  return wait_until([&] { return survivors(dir).empty(); }, std::chrono::seconds(60));
}

}  // namespace halvon_test
