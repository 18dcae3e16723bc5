#pragma once
// Removes sibling bundles that older releases left in the applications folders.
#include <chrono>
#include <filesystem>
#include <vector>

namespace update {

// When the program runs from its own bundle "Halvon.app", starts an owned thread that removes the
// legacy sibling bundles `delay` later, unless the program stops first. Returns at once.
void cleanup_legacy_macos_apps_async(std::chrono::milliseconds delay = std::chrono::seconds(3));

std::vector<std::filesystem::path> legacy_app_cleanup_candidates();
bool should_cleanup_legacy_app_bundle(const std::filesystem::path& current,
                                      const std::filesystem::path& candidate);
// The cleanup thread's body after its wait.
void cleanup_legacy_apps_now(const std::filesystem::path& current);

}  // namespace update
