#pragma once
namespace update {

// Removes application bundles left behind by older releases. Acts only when the running
// executable lies inside a bundle named "Halvon.app"; otherwise returns at once.
void cleanup_legacy_macos_apps_async();

}  // namespace update
