#pragma once
// The state the launcher and the reaper share for each child (internal to core's process code).
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/process.hpp"

namespace core {

struct ChildState {
  int pid = 0;
  // A pidfd names this very process even after its pid is recycled. -1 where the kernel has
  // none; the reaper then looks at the child every so often instead.
  int pidfd = -1;
  std::mutex mutex;
  std::condition_variable ended;
  // Set when the child has been reaped; from then on its pid may belong to someone else.
  std::optional<ChildExit> end;
  // Waiting to be told of `end` (Child::on_exit).
  std::vector<ExitCallback> on_end;
  // Callers using the pid meanwhile (Child::while_unreaped): the child is not reaped while any
  // does, so its pid cannot be given to another process. The mutex is not held meanwhile.
  int holds = 0;

  ChildState() = default;
  ChildState(const ChildState&) = delete;
  ChildState& operator=(const ChildState&) = delete;
  ~ChildState();

  // Reaps the child if it has ended. With `mutex` held. Answers the exit callbacks that became
  // due, for the caller to run with run_exit_callbacks once `mutex` is released.
  [[nodiscard]] std::vector<ExitCallback> try_reap_locked();
  // How it ended, if it has, without reaping it. With `mutex` held.
  std::expected<std::optional<ChildExit>, int> peek_locked() const;
};

// Runs exit callbacks taken from a ChildState; one that throws is reported and the rest still run.
void run_exit_callbacks(std::vector<ExitCallback>& due, const ChildExit& end) noexcept;

// Makes a ChildState for `pid` (a child of ours not yet reaped) and hands it to the reaper.
std::shared_ptr<ChildState> watch_child(int pid);

// Tells the reaper to look at its children again (a hold on one was released).
void wake_reaper();

}  // namespace core
