#pragma once
// The processes below this one, and how they all end together. Meant for a child subreaper
// (PR_SET_CHILD_SUBREAPER): every orphan of its tree comes back to it, so a process that left its
// process group or session, or changed its environment, is still found below it. Used by the
// containment helper (`halvon-reaper`); plain system calls only, no threads.
#include <signal.h>

#include <chrono>
#include <functional>
#include <vector>

namespace core::subtree {

// Sent to the containment helper, it ends the program's whole tree at once (SIGTERM is passed on
// to the tree instead, for a polite stop). The engine sends it by name ("SIGUSR1").
inline constexpr int kEndTreeSignal = SIGUSR1;

// Told of each child of ours collected on the way: its pid and wait status.
using Reaped = std::function<void(int pid, int status)>;

// The descendants of `root` (live ones and those not yet collected), parents before children,
// read from the kernel's list of each thread's children (or, where the kernel keeps none, from
// every process's parent). At most `max_count` of them. `on_found` is told of each as it is
// found, before its children are read.
inline constexpr std::size_t kMostDescendants = 100000;
std::vector<int> descendants_of(int root, std::size_t max_count = kMostDescendants,
                                const std::function<void(int pid)>& on_found = {});

// The children of `pid` (live ones and those not yet collected), read as descendants_of reads
// them.
std::vector<int> children_of(int pid);

// Sends `sig` to every descendant of this process.
void signal_descendants(int sig);

// Collects every child of ours that has ended, without waiting.
void reap_ended(const Reaped& reaped);

struct EndLimits {
  // Listing and stopping rounds before the tree is taken as frozen; a tree that forks faster than
  // it is listed is then killed round by round instead.
  int freeze_rounds = 20000;
  // How long freezing may take, and after which the end is given up once nothing left can run (a
  // process stuck in the kernel with SIGKILL pending may outlast it). A tree still running is
  // killed round by round for up to three times as long again.
  std::chrono::milliseconds time{std::chrono::seconds(10)};
};

// Ends every descendant of this process: stops them with SIGSTOP round by round until a round
// finds none it had not stopped and sees every one of them stopped (a stopped process cannot
// fork), then kills them with SIGKILL and collects its own children until none is left. Answers
// whether the tree is empty.
bool end_descendants(const Reaped& reaped, const EndLimits& limits = {});

// Freezes every descendant of `root`, a process that cannot end them itself (stopped, or not to be
// trusted to), as end_descendants does, then kills them with SIGKILL; `root` itself is left to
// the caller, who holds it safely (a child's pidfd) and kills it after. Ends the tree only while
// `root` lives: killed first, it would let its children go.
void kill_tree_below(int root, const EndLimits& limits = {});

}  // namespace core::subtree
