#include "build_settings.hpp"

#include "core/text.hpp"
#include "logging/logging.hpp"
#include "text_util.hpp"

#ifndef HALVON_BUILD_ENVIRONMENT
#define HALVON_BUILD_ENVIRONMENT "prod"
#endif
#ifndef HALVON_BUILD_EDITION
#define HALVON_BUILD_EDITION "personal"
#endif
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
#define HALVON_WEBSEARCH_TIMEOUT_MS "30000"
#endif

namespace sidecar {

bool is_prod_build() {
  std::string env = core::text::ascii_lower(core::text::trim(HALVON_BUILD_ENVIRONMENT));
  if (env.empty() || env == "production") env = "prod";
  return env == "prod";
}

bool is_dev_build() {
#ifdef HALVON_DEV_BUILD
  return true;
#else
  return false;
#endif
}

std::string fixed_halvon_base_url() {
  std::string_view raw = core::text::trim(HALVON_BUILD_EDITION) == "enterprise" ? HALVON_ENTERPRISE_BASE_URL
                                                                                : HALVON_PERSONAL_BASE_URL;
  std::string_view trimmed = core::text::trim(raw);
  return std::string(trimmed.empty() ? raw : trimmed);
}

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
