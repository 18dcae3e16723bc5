/*
 * Deletes bundles with two older names from the system's and the user's applications folders. The
 * async entry goes on only when the program runs from "Halvon.app" and starts an update job; after
 * the delay the job walks the candidate paths, skips those that don't exist, removes the others
 * and logs each result.
 */
#include "update/legacy_cleanup.hpp"

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>

#include "core/text.hpp"
#include "update/install.hpp"
#include "update/jobs.hpp"
#include "update/log.hpp"

namespace update {
namespace fs = std::filesystem;
namespace {

constexpr const char* kLegacyNames[] = {"Halvon-Brightlift.app", "HalvoN-Brightlift.app"};

bool file_name_is(const fs::path& p, std::string_view name) {
  if (!p.has_filename()) return false;
  std::string f = p.filename().string();
  return core::text::is_valid(f) && f == name;
}

}  // namespace

std::vector<fs::path> legacy_app_cleanup_candidates() {
  std::vector<fs::path> roots{system_applications_dir()};
  // Without a usable HOME just the system folder is searched: two candidates instead of four.
  if (const char* home = std::getenv("HOME"); home && core::text::is_valid(home)) {
    roots.push_back(fs::path(home) / "Applications");
  }
  std::vector<fs::path> out;
  for (const auto& root : roots) {
    for (const char* name : kLegacyNames) out.push_back(root / name);
  }
  return out;
}

bool should_cleanup_legacy_app_bundle(const fs::path& current, const fs::path& candidate) {
  if (!file_name_is(current, "Halvon.app")) return false;
  for (const char* name : kLegacyNames) {
    if (file_name_is(candidate, name)) return true;
  }
  return false;
}

void cleanup_legacy_apps_now(const fs::path& current) {
  for (const auto& candidate : legacy_app_cleanup_candidates()) {
    struct stat st {};
    // Where the file system ignores case, both spellings reach one bundle; once the first pass has
    // removed it, the second ends here.
    if (::stat(candidate.c_str(), &st) != 0) continue;
    if (!should_cleanup_legacy_app_bundle(current, candidate)) continue;
    log_update_info("cleanup legacy macOS app start current=" + current.string() +
                    " candidate=" + candidate.string());
    // The error-code form keeps a failed removal from throwing out of the job's thread; the loop
    // goes on with the next candidate.
    std::error_code ec;
    fs::remove_all(candidate, ec);
    if (ec) {
      log_update_error("cleanup legacy macOS app failed candidate=" + candidate.string() +
                       " err=" + ec.message());
    } else {
      log_update_info("cleanup legacy macOS app success candidate=" + candidate.string());
    }
  }
}

void cleanup_legacy_macos_apps_async(std::chrono::milliseconds delay) {
  auto current = find_current_app_bundle();
  if (!current || !file_name_is(*current, "Halvon.app")) return;
  // The bundle path is captured by value because `current` is gone when the job wakes.
  bool started = start_update_job([bundle = *current, delay](const std::stop_token& stop) {
    // A program that exits within the wait leaves the bundles for a later start.
    if (wait_unless_stopped(stop, delay)) cleanup_legacy_apps_now(bundle);
  });
  // Start-up goes on; the bundles stay until a later start.
  if (!started)
    log_update_error("cleanup legacy macOS app thread failed to start: no thread could be started");
}

}  // namespace update
