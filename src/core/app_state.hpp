#pragma once
// The shared application state, built once by the setup hook and handed to commands.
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

  // Process id of the running engine: set by the supervisor after each start, cleared when the
  // engine ends, taken out by the exit handler.
  std::mutex sidecar_pid_mutex;
  std::optional<uint32_t> sidecar_pid;

  std::mutex renderer_fs_access_mutex;
  RendererFsAccessState renderer_fs_access;
};

}  // namespace core
