#pragma once
// What this build is: its edition, environment, version and the service addresses it falls back
// to. All of it is fixed when the native tree is configured, and this is the one place that reads
// those settings, so a package's flavor can be checked by building this file alone.
#include <string_view>

namespace core::build {

// "personal" or "enterprise" as configured (HALVON_EDITION); callers normalise it.
std::string_view edition();

// "prod" or "test" as configured (HALVON_ENVIRONMENT); callers normalise it.
std::string_view environment();

// True when an environment, trimmed and lower-cased, is "prod", "production" or empty.
bool is_production_environment(std::string_view environment);

// Whether this build's environment is production. A production build has no switches for tests
// and no built-in development cloud.
bool is_production();

// Switches that only tests use (automation, the sign-in gate switch, the development cloud
// hand-over, the engine's waits and script): read in development and test builds, never in
// production.
bool has_test_switches();

// The environment variable `name` when this build reads switches for tests; null otherwise (and
// when it is unset). Every such switch is read through here.
const char* test_switch(const char* name);

// The version the program reports (HALVON_APP_VERSION).
std::string_view app_version();

// The identity service and the account centre used when neither the page nor the environment
// names one: the address given at configure time; else the local development cloud in a
// development build; else empty (the call that needs it fails with an invalid-address error).
std::string_view identity_base_url();
std::string_view account_centre_url();

// Where the update check finds the release metadata; empty when the build was given none.
struct UpdateMetadata {
  std::string_view metadata_url;
  std::string_view oss_endpoint;
  std::string_view oss_bucket_name;
  std::string_view oss_update_meta_key;
  std::string_view fallback_urls;  // comma-separated
};
UpdateMetadata update_metadata();

}  // namespace core::build
