#pragma once
// The shared application state, built once by the setup hook and handed to commands.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "core/bounded_queue.hpp"

namespace core {

// The page's file-read grants: exact readable paths and recursive read roots (canonical paths).
struct RendererFsAccessState {
  std::set<std::string> paths;
  std::set<std::string> roots;
};

struct AppState {
  explicit AppState(std::shared_ptr<EngineQueue> queue) : engine_queue(std::move(queue)) {}

  // Sending end of the engine request queue; the supervisor holds the same queue as receiver.
  std::shared_ptr<EngineQueue> engine_queue;

  // How long a command waits for room in the engine request queue before it answers an error: an
  // engine that stopped reading must not pile up command threads. Set before any command runs.
  std::chrono::milliseconds engine_send_wait{10000};
  // The engine host pings the engine this often and restarts it when a ping stays unanswered
  // for `engine_ping_deadline` (zero interval: no pings).
  std::chrono::milliseconds engine_ping_interval{15000};
  std::chrono::milliseconds engine_ping_deadline{30000};

  // Process id of the running engine: set by the supervisor after each start, cleared when the
  // engine ends, taken out by the exit handler.
  std::mutex sidecar_pid_mutex;
  std::optional<uint32_t> sidecar_pid;

  std::mutex renderer_fs_access_mutex;
  RendererFsAccessState renderer_fs_access;
};

}  // namespace core
