#pragma once
// Which levels the runtime log keeps. One process-wide configuration, loaded on first use from
// HALVON_LOG_LEVELS (else HALVON_LOG_LEVEL) and "config.json" in the app home, replaced at run
// time by the front end. Nothing here writes a file.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace logging {

struct RuntimeLogConfig {
  bool log_to_file = true;  // always true; kept for the front end's record shape
  std::vector<std::string> log_levels;
  bool operator==(const RuntimeLogConfig&) const = default;
};

// {"logToFile": ..., "logLevels": [...]}
nlohmann::ordered_json to_json(const RuntimeLogConfig& config);

// The default list: every level but debug.
std::vector<std::string> default_log_levels();

// Keeps the exact level names (after trimming and ASCII lower-casing), without repeats, in
// canonical order; an empty result becomes the default list.
std::vector<std::string> normalize_log_levels(const std::vector<std::string>& names);
std::vector<std::string> parse_log_levels_csv(std::string_view text);

// Builds the configuration from the environment and "config.json" now, without caching it.
RuntimeLogConfig load_runtime_log_config();

// The process-wide configuration (loaded on first use). Safe from any thread.
RuntimeLogConfig get_runtime_log_config();
RuntimeLogConfig set_runtime_log_config(bool log_to_file, const std::vector<std::string>& levels);
bool is_level_enabled(std::string_view normalized_level);

}  // namespace logging
