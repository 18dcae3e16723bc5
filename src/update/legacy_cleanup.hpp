#pragma once
namespace update {

// Removes application bundles left behind by older releases. Returns at once; on Linux there are
// no such bundles, so it does nothing.
void cleanup_legacy_macos_apps_async();

}  // namespace update
