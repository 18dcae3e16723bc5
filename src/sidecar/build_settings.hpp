#pragma once
// Build-time settings of the engine host: environment, edition, the fixed model endpoint and the
// web-search settings handed to the engine.
#include <filesystem>
#include <optional>
#include <string>

namespace sidecar {

// True when the build environment (trimmed, lower-cased; empty and "production" count as "prod")
// is "prod".
bool is_prod_build();

// The model API base URL of this build's edition ("enterprise" picks the enterprise one).
std::string fixed_halvon_base_url();

// Development and test builds (HALVON_ENVIRONMENT other than prod at configure time) also search
// the working directory for the engine's runtimes and honour HALVON_ENGINE_SCRIPT.
bool is_dev_build();

struct WebSearchSettings {
  std::string volc_key;
  std::string volc_endpoint;
  std::string aliyun_key;
  std::string aliyun_endpoint;
  std::string timeout_ms;
};

// Each setting trimmed. No key is built into the program: the two keys are always empty here, so
// the engine sees whatever the user's own environment holds.
WebSearchSettings web_search_settings();

// The fixed source label that native log records carry, also used for "sidecar:debug".
std::string native_source_label();

}  // namespace sidecar
