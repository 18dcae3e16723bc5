#pragma once
// Which way the containment helper (halvon-reaper) holds a program's tree here: as a child
// subreaper by default, or, asked for, in a PID namespace of its own where the system lets it make
// one (with a user namespace of its own where it needs one). Tests ask the system the same question through
// util-linux's `unshare`, so that they know what to expect on a machine that refuses namespaces too.
#include <string>
#include <vector>

#include "core/process.hpp"

namespace halvon_test {

// The helper's two ways of holding a tree, as tests run each: a name for failure messages and
// whether the PID namespace is asked for (the helper's `--pid-namespace`; by default it is a
// child subreaper, and it takes a namespace only where the system allows one).
struct ReaperMode {
  const char* name;
  bool pid_namespace;
};
inline constexpr ReaperMode kReaperModes[] = {{"as a subreaper (the default)", false},
                                              {"in a PID namespace where the system allows one", true}};

// Whether the system lets a process make PID and mount namespaces, as itself or within a user
// namespace of its own. `as_user` runs the question as another user (a command prefix).
inline bool pid_namespaces_allowed(const std::vector<std::string>& as_user = {}) {
  auto ask = [&](std::vector<std::string> unshare) {
    std::vector<std::string> argv = as_user;
    argv.insert(argv.end(), unshare.begin(), unshare.end());
    auto run = core::run_capture(argv);
    return run && run->exit_status == 0;
  };
  return ask({"unshare", "--pid", "--mount", "--fork", "true"}) ||
         ask({"unshare", "--user", "--map-current-user", "--pid", "--mount", "--fork", "true"});
}

}  // namespace halvon_test
