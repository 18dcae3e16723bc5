#include "legacy_cleanup.hpp"

#include <filesystem>

namespace update {

void cleanup_legacy_macos_apps_async() {
  // Linux builds never run from an application bundle, so there is nothing to clean up; the check
  // stays so that a bundle layout would be recognised the same way.
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return;
  for (const auto& part : exe)
    if (part == "Halvon.app") return;  // removal of sibling bundles is not built on this platform
}

}  // namespace update
