#include "legacy_cleanup.hpp"

namespace update {

void cleanup_legacy_macos_apps_async() {
  // Older releases left sibling application bundles behind on macOS. A Linux install has no
  // bundles, so there is nothing to remove and no thread to start.
}

}  // namespace update
