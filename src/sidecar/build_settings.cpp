/*
 * Hands the settings fixed at compile time to the rest of the sidecar. Each macro has a default
 * that applies only when the build does not define it, and the functions trim the values as they
 * read them. Nothing is cached, so the calls may come in any order.
 */
#include "build_settings.hpp"

#include "core/build_flavor.hpp"
#include "core/text.hpp"
#include "logging/logging.hpp"
#include "text_util.hpp"

#ifndef HALVON_PERSONAL_BASE_URL
#define HALVON_PERSONAL_BASE_URL ""
#endif
#ifndef HALVON_ENTERPRISE_BASE_URL
#define HALVON_ENTERPRISE_BASE_URL ""
#endif
#ifndef HALVON_VOLC_WEB_SEARCH_ENDPOINT
#define HALVON_VOLC_WEB_SEARCH_ENDPOINT ""
#endif
#ifndef HALVON_ALIYUN_SEARCH_ENDPOINT
#define HALVON_ALIYUN_SEARCH_ENDPOINT ""
#endif
#ifndef HALVON_WEBSEARCH_TIMEOUT_MS
// Quoted like the others, because the timeout is trimmed and passed on as text.
#define HALVON_WEBSEARCH_TIMEOUT_MS "30000"
#endif

namespace sidecar {

bool is_prod_build() { return core::build::is_production(); }

// Asks a separate function; nothing here makes it the opposite of is_prod_build.
bool is_dev_build() { return core::build::has_test_switches(); }

// The comparison is exact after trimming, so "Enterprise" with a capital selects the personal
// address.
std::string fixed_halvon_base_url() {
  // The two addresses are build settings, and a build may give both the same value.
  // NOLINTNEXTLINE(bugprone-branch-clone)
  std::string_view raw = core::text::trim(core::build::edition()) == "enterprise" ? HALVON_ENTERPRISE_BASE_URL
                                                                                  : HALVON_PERSONAL_BASE_URL;
  std::string_view trimmed = core::text::trim(raw);
  return std::string(trimmed.empty() ? raw : trimmed);
}

// Designated initialisers have to follow the order in which the struct declares its fields.
WebSearchSettings web_search_settings() {
  return WebSearchSettings{
      .volc_key = "",
      .volc_endpoint = std::string(core::text::trim(HALVON_VOLC_WEB_SEARCH_ENDPOINT)),
      .aliyun_key = "",
      .aliyun_endpoint = std::string(core::text::trim(HALVON_ALIYUN_SEARCH_ENDPOINT)),
      .timeout_ms = std::string(core::text::trim(HALVON_WEBSEARCH_TIMEOUT_MS)),
  };
}

std::string native_source_label() { return std::string(logging::kNativeSource); }

}  // namespace sidecar
