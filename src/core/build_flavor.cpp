/*
 * Answers questions about the build from macros fixed at compile time. The environment name
 * decides two things: whether the service addresses may fall back to local development ones, and
 * whether test switches are read from the process environment. Both depend on `is_production`, so
 * they change together.
 */
#include "core/build_flavor.hpp"

#include <cstdlib>

#include "core/text.hpp"

// Filled in by CMake for this file only (src/core/CMakeLists.txt); the values below are those of
// a source tree compiled without it.
#ifndef HALVON_EDITION
#define HALVON_EDITION "personal"
#endif
#ifndef HALVON_ENVIRONMENT
// A build that names no environment counts as production, which keeps test switches and
// development addresses off.
#define HALVON_ENVIRONMENT "prod"
#endif
#ifndef HALVON_APP_VERSION
#define HALVON_APP_VERSION "3.5.0"
#endif
#ifndef HALVON_IDENTITY_BASE_URL
#define HALVON_IDENTITY_BASE_URL ""
#endif
#ifndef HALVON_ACCOUNT_CENTRE_URL
#define HALVON_ACCOUNT_CENTRE_URL ""
#endif
#ifndef HALVON_UPDATE_METADATA_URL
#define HALVON_UPDATE_METADATA_URL ""
#endif
#ifndef HALVON_UPDATE_METADATA_FALLBACK_URLS
#define HALVON_UPDATE_METADATA_FALLBACK_URLS ""
#endif
#ifndef HALVON_OSS_ENDPOINT
#define HALVON_OSS_ENDPOINT ""
#endif
#ifndef HALVON_OSS_BUCKET_NAME
#define HALVON_OSS_BUCKET_NAME ""
#endif
#ifndef HALVON_OSS_UPDATE_META_KEY
#define HALVON_OSS_UPDATE_META_KEY ""
#endif

namespace core::build {
namespace {

// Where `make run` starts the development cloud's identity service and account centre.
constexpr std::string_view kDevIdentityBase = "http://127.0.0.1:7880";
constexpr std::string_view kDevAccountCentre = "http://127.0.0.1:18081";

// A given value wins in every environment, with its surrounding blanks trimmed. When it is blank,
// production gets an empty view, which callers must be ready for, and other builds get `dev`.
std::string_view given_or_dev(std::string_view given, std::string_view dev) {
  std::string_view t = core::text::trim(given);
  if (!t.empty()) return t;
  return is_production() ? std::string_view{} : dev;
}

}  // namespace

std::string_view edition() { return HALVON_EDITION; }

std::string_view environment() { return HALVON_ENVIRONMENT; }

// Case and outer blanks do not matter: " Prod " and a blank name are production, while "staging"
// is not.
bool is_production_environment(std::string_view environment) {
  std::string env = core::text::ascii_lower(core::text::trim(environment));
  return env.empty() || env == "prod" || env == "production";
}

bool is_production() { return is_production_environment(HALVON_ENVIRONMENT); }

bool has_test_switches() { return !is_production(); }

// Null means either that the variable is unset or that this is a production build; callers cannot
// tell which. The text belongs to the process environment, so a later change to that variable may
// invalidate it.
const char* test_switch(const char* name) { return has_test_switches() ? std::getenv(name) : nullptr; }

std::string_view app_version() { return HALVON_APP_VERSION; }

std::string_view identity_base_url() { return given_or_dev(HALVON_IDENTITY_BASE_URL, kDevIdentityBase); }

std::string_view account_centre_url() { return given_or_dev(HALVON_ACCOUNT_CENTRE_URL, kDevAccountCentre); }

UpdateMetadata update_metadata() {
  // The values are matched by position, so their order must follow UpdateMetadata. They are passed
  // on untrimmed and without a development fallback.
  return {HALVON_UPDATE_METADATA_URL, HALVON_OSS_ENDPOINT, HALVON_OSS_BUCKET_NAME, HALVON_OSS_UPDATE_META_KEY,
          HALVON_UPDATE_METADATA_FALLBACK_URLS};
}

}  // namespace core::build
