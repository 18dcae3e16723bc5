/*
 * Launches one engine process and connects its three pipes to stream tasks. start() resolves the
 * script and runtimes, tries node candidates until one spawns, takes the pipe ends and hands them
 * to the writer and readers. The writer and the senders share one stdin queue, and both readers
 * share one ExitSignal with the manager. Members are filled at the very end, so an earlier failure
 * return leaves the manager empty. The environment is built separately for each candidate, because
 * it names the node being tried.
 */
#include "sidecar_manager.hpp"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "build_settings.hpp"
#include "core/process.hpp"
#include "core/text.hpp"
#include "logging/logging.hpp"
#include "manager_log.hpp"
#include "runtime_location.hpp"
#include "start_hold.hpp"
#include "stream_tasks.hpp"
#include "text_util.hpp"

// POSIX leaves this declaration to the program. It has to stand outside the namespace, or it would
// name a different variable.
extern char** environ;

namespace sidecar {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

using manager_log::kComponent;
using manager_log::log_info;
using manager_log::log_warn;

std::string text(const fs::path& p) { return core::text::repaired(p.native()); }

// The program's environment with `overrides` set on top, later entries replacing earlier ones.
std::vector<std::string> merged_environment(
    const std::vector<std::pair<std::string, std::string>>& overrides) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
  for (const auto& [name, value] : overrides) {
    std::string prefix = name + "=";
    // The "=" in the prefix limits the match to the exact name: setting HALVON_MODEL leaves an
    // entry such as HALVON_MODEL_X=1 in place.
    std::erase_if(env, [&](const std::string& entry) { return entry.starts_with(prefix); });
    env.push_back(prefix + value);
  }
  return env;
}

// Lets the log tell whether a key or endpoint is set without printing its value.
std::string present(const std::string& s) { return s.empty() ? "false" : "true"; }

}  // namespace

// A value that is missing adds no entry, and since merged_environment() starts from the program's
// own environment, a variable of that name set there still reaches the engine.
std::vector<std::pair<std::string, std::string>> engine_environment_overrides(
    const std::string& node_candidate, const std::optional<std::string>& pyodide,
    const std::optional<std::string>& python) {
  std::vector<std::pair<std::string, std::string>> vars;
  if (auto home = logging::app_home_dir()) vars.emplace_back("HALVON_APP_HOME", text(*home));
  if (auto logs_home = logging::logs_home_dir())
    vars.emplace_back("HALVON_LOG_DIR", text(*logs_home / "logs"));
  if (pyodide) vars.emplace_back("HALVON_PYODIDE_PATH", *pyodide);
  if (python) {
    vars.emplace_back("HALVON_PYTHON_BINARY", *python);
    // /opt/py/bin/python3 gives /opt/py/bin. A bare "python3" has an empty parent, and then no
    // folder is passed on.
    fs::path parent = fs::path(*python).parent_path();
    if (!parent.empty()) vars.emplace_back("HALVON_RUNTIME_BIN_DIR", text(parent));
  }
  vars.emplace_back("HALVON_NODE_BINARY", node_candidate);
  // Unless the user tunes the allocator themselves, node's gives a freed block of 128 KiB or more
  // back at once (glibc's own limit before it raises it after the first such free): the
  // engine's start-up frees several such blocks, which would otherwise stay with it while it sits
  // idle. The engine takes the setting out of its environment again (the marker says it was
  // ours), so the programs it runs see the user's environment.
  if (std::getenv(kTunablesVariable) == nullptr) {
    vars.emplace_back(kTunablesVariable, kEngineTunables);
    vars.emplace_back(kEngineTunablesMarker, "1");
  }
  // The engine starts every program through it, so that none outlives its stop or the engine.
  if (auto helper = core::containment_helper()) vars.emplace_back("HALVON_REAPER_BINARY", *helper);
  if (is_prod_build()) {
    // In production builds these entries replace values for the same three names in the program's
    // environment, so those cannot choose the model or base URL.
    vars.emplace_back("HALVON_MODEL", "halvon-fleetwing");
    vars.emplace_back("HALVON_BASE_URL", fixed_halvon_base_url());
    vars.emplace_back("HALVON_LOCK_MODEL_CONFIG", "1");
  }
  WebSearchSettings ws = web_search_settings();
  if (!ws.volc_key.empty()) vars.emplace_back("HALVON_VOLC_WEB_SEARCH_API_KEY", ws.volc_key);
  if (!ws.volc_endpoint.empty()) vars.emplace_back("HALVON_VOLC_WEB_SEARCH_ENDPOINT", ws.volc_endpoint);
  if (!ws.aliyun_key.empty()) vars.emplace_back("HALVON_ALIYUN_SEARCH_API_KEY", ws.aliyun_key);
  if (!ws.aliyun_endpoint.empty()) vars.emplace_back("HALVON_ALIYUN_SEARCH_ENDPOINT", ws.aliyun_endpoint);
  if (!ws.timeout_ms.empty()) vars.emplace_back("HALVON_WEBSEARCH_TIMEOUT_MS", ws.timeout_ms);
  return vars;
}

// The order matters: the script path feeds the node and Python searches, its existence is settled
// before a process is spawned, and the pipes are checked before a stream task starts.
core::Expected<void> SidecarManager::start(core::AppHandle& app, core::ThreadSet& streams) {
  BasePlaces places = current_base_places();
  fs::path script = engine_script_for_launch(places);
  std::optional<fs::path> pyodide = find_pyodide_runtime(places);
  std::string script_quoted = quote_text(text(script));
  log_info("Starting sidecar at: " + script_quoted);
  if (!pyodide)
    log_warn("Pyodide runtime not found; Python runtime features will stay unavailable");
  else
    log_info("Using pyodide runtime at: " + quote_text(text(*pyodide)));

  std::error_code ec;
  bool script_exists = fs::exists(script, ec);
  std::string source = native_source_label();
  // Both debug events go out before the existence check returns, so a listener learns the path
  // even when the launch fails there.
  app.emit("sidecar:debug", json{{"message", "Sidecar engine path: " + script_quoted}, {"source", source}});
  app.emit("sidecar:debug",
           json{{"message", std::string("Engine file exists: ") + (script_exists ? "true" : "false")},
                {"source", source}});
  if (!script_exists)
    return core::fail(core::ErrorCode::not_found,
                      "Sidecar engine not found at " + script_quoted +
                          ". Ensure bundle.resources includes ../sidecar/halvon-engine.js");

  // Besides listing, this call may add execute bits to the node binary in the engine's folder, so
  // it has to precede the spawn loop.
  std::vector<std::string> candidates = node_candidates(script, places);
  std::optional<fs::path> python = find_bundled_python_binary(script, places);
  if (python)
    log_info("Resolved bundled Python binary: " + text(*python));
  else
    log_warn("Bundled Python binary not found; sidecar will fallback to PATH resolution");

  WebSearchSettings ws = web_search_settings();
  log_info(std::string("Sidecar config injection (safe): prodLock=") + (is_prod_build() ? "true" : "false") +
           " volcKey=" + present(ws.volc_key) + " volcEndpoint=" + present(ws.volc_endpoint) +
           " aliyunKey=" + present(ws.aliyun_key) + " aliyunEndpoint=" + present(ws.aliyun_endpoint) +
           " websearchTimeoutMs=" + (ws.timeout_ms.empty() ? std::string("default") : ws.timeout_ms));

  std::optional<std::string> pyodide_text, python_text;
  if (pyodide) pyodide_text = text(*pyodide);
  if (python) python_text = text(*python);

  // The keeper beside this program ends whatever escapes a helper that was killed; without it the
  // engine still runs, as node's own child of this program.
  std::optional<std::string> keeper = core::containment_helper();
  if (!keeper)
    log_warn(
        "Engine keeper halvon-reaper not found beside the program; starting node without it, so a "
        "program that kills its own helper can leave processes running");

  // Stays empty until a spawn succeeds, which is how the code after the loop tells success from a
  // list of failures.
  std::optional<EngineChild> child;
  std::string spawned_with;
  std::vector<std::string> failures;
  for (const auto& candidate : candidates) {
    log_info("Trying node binary: " + candidate);
    auto env = merged_environment(engine_environment_overrides(candidate, pyodide_text, python_text));
    std::vector<std::string> args = kEngineNodeOptions;
    // Node gets the path's native bytes, not the repaired text used in logs, so it opens the very
    // file that was checked above.
    args.push_back(script.native());
    auto spawned = EngineChild::spawn(candidate, args, env, keeper);
    if (!spawned) {
      // A failed spawn is kept with its reason and the next candidate is tried. The first success
      // ends the loop; an engine that exits later does not bring the remaining candidates into
      // play.
      failures.push_back(candidate + " -> " + spawned.error().message);
      continue;
    }
    child.emplace(std::move(*spawned));
    // Comes right after the spawn so that a requested start hold can stop node early. With a
    // keeper the child's pid is the keeper's and node is its only child, hence the flag. Without a
    // pending hold the call returns at once.
    detail::hold_launched_engine(child->pid(), keeper.has_value());
    spawned_with = candidate;
    break;
  }
  if (!child) {
    // Two failures read as "a -> reason; b -> reason": the separator is left out before the first.
    std::string joined;
    for (size_t i = 0; i < failures.size(); ++i) joined += (i ? "; " : "") + failures[i];
    return core::fail(core::ErrorCode::failed,
                      "Failed to spawn sidecar with any node binary. Tried: " + joined);
  }

  uint32_t pid = static_cast<uint32_t>(child->pid());
  fs::path cwd = fs::current_path(ec);
  log_info("Sidecar process spawned pid=" + std::to_string(pid) + " node=" + spawned_with +
           " engine=" + text(script) + " cwd=" + (ec ? std::string("unknown") : text(cwd)) +
           " keeper=" + (keeper ? "true" : "false"));

  // The descriptors leave the child here, so the failure branch below must close whichever were
  // obtained; a negative one means that pipe is missing.
  int out_fd = child->take_stdout();
  int err_fd = child->take_stderr();
  int in_fd = child->take_stdin();
  if (out_fd < 0 || err_fd < 0 || in_fd < 0) {
    for (int fd : {out_fd, err_fd, in_fd})
      if (fd >= 0) ::close(fd);
    return core::fail(core::ErrorCode::io, out_fd < 0   ? "Failed to capture sidecar stdout"
                                           : err_fd < 0 ? "Failed to capture sidecar stderr"
                                                        : "Failed to capture sidecar stdin");
  }

  auto queue = make_stdin_queue();
  auto exit = std::make_shared<ExitSignal>();
  // The reader is given this sender too, so the move into stdin_tx_ has to wait until the reader
  // has started.
  StdinSender sender(queue);
  start_stdin_writer(streams, in_fd, queue);
  start_stdout_reader(streams, out_fd, app, sender, exit, logging::debug_stderr_enabled(), pid);
  start_stderr_reader(streams, err_fd, app, exit, pid);

  // No failure return follows, so the manager takes over the process and its channel ends
  // together.
  child_ = std::move(child);
  stdin_tx_ = std::move(sender);
  exit_rx_ = std::move(exit);
  return {};
}

// "missing_child" is the answer before a successful start().
std::string SidecarManager::child_exit_status_snapshot() const {
  return child_ ? child_->exit_status_snapshot() : "missing_child";
}

// The kill comes first, while the child is still held. The resets then let go of this manager's
// own ends; if the take_ methods already moved them out, the new holders keep theirs.
SidecarManager::~SidecarManager() {
  if (child_) child_->kill();
  child_.reset();
  stdin_tx_.reset();
  exit_rx_.reset();
}

}  // namespace sidecar
