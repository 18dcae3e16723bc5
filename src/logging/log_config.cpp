/*
 * Keeps the process-wide choice of log levels. The first use loads it from the environment and
 * config.json; later changes replace it in memory only. Every source of level names passes through
 * normalize_log_levels, so the stored list holds known names, in a fixed order and never empty.
 * Readers take either a copy of the configuration under a lock or, for the check of a single
 * level, an atomic bit mask.
 */
#include "log_config.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <sstream>

#include "core/env.hpp"
#include "core/json_bounded.hpp"
#include "core/text.hpp"
#include "logging.hpp"

namespace logging {
namespace {

// The order is used twice: it gives each level its bit and it is the order of every normalised
// list.
constexpr std::array<std::string_view, 5> kLevels = {"audit", "error", "warn", "info", "debug"};

// Text that is not valid is replaced by an empty view, which matches no level. The view returned
// points into kLevels, so it does not depend on the argument's lifetime.
std::optional<std::string_view> as_level_name(std::string_view name) {
  std::string lowered =
      core::text::ascii_lower(core::text::trim(core::text::is_valid(name) ? name : std::string_view{}));
  for (auto level : kLevels)
    if (lowered == level) return level;
  return std::nullopt;
}

// Bit i stands for kLevels[i].
std::uint32_t level_bits(const std::vector<std::string>& levels) {
  // "error" and "info" set bits 1 and 3, which makes 10. Names must be normalised already; any
  // other spelling sets no bit.
  std::uint32_t bits = 0;
  for (const auto& name : levels)
    for (std::size_t i = 0; i < kLevels.size(); ++i)
      if (name == kLevels[i]) bits |= 1u << i;
  return bits;
}

// The configuration cell: filled once, then read under a shared lock. Every record asks only
// whether its level is on, which the bits answer without the lock; they change under it with
// the configuration.
struct ConfigCell {
  std::once_flag loaded;
  std::shared_mutex mutex;
  RuntimeLogConfig config;
  std::atomic<std::uint32_t> enabled_levels{0};

  // The lock keeps two writers from leaving the bits of one configuration beside the list of the
  // other. A reader of the bits alone may see the new levels slightly before the list changes.
  void replace(RuntimeLogConfig updated) {
    std::unique_lock lock(mutex);
    enabled_levels.store(level_bits(updated.log_levels), std::memory_order_release);
    config = std::move(updated);
  }
};

ConfigCell& cell() {
  static auto* instance = new ConfigCell;  // never destroyed: logging may run during exit
  // Loading must not come back here, for example through is_level_enabled(): call_once would then
  // wait for itself.
  std::call_once(instance->loaded, [] { instance->replace(load_runtime_log_config()); });
  return *instance;
}

// No home folder, no file and unreadable JSON all give nullopt, so the caller falls back to the
// environment.
std::optional<nlohmann::json> read_config_file() {
  auto home = app_home_dir();
  if (!home) return std::nullopt;
  std::ifstream in(*home / "config.json", std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  auto parsed = core::parse_json_bounded(text.str());
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

}  // namespace

nlohmann::ordered_json to_json(const RuntimeLogConfig& config) {
  return {{"logToFile", config.log_to_file}, {"logLevels", config.log_levels}};
}

std::vector<std::string> default_log_levels() { return {"audit", "error", "warn", "info"}; }

// Case, outer blanks, order and duplicates do not matter: "INFO", " error " and "info" give
// "error", "info". Unknown names are dropped, and if none is left the defaults apply, so logging
// cannot be emptied this way.
std::vector<std::string> normalize_log_levels(const std::vector<std::string>& names) {
  std::array<bool, kLevels.size()> present{};
  for (const auto& name : names) {
    auto level = as_level_name(name);
    if (!level) continue;
    present[static_cast<std::size_t>(std::find(kLevels.begin(), kLevels.end(), *level) - kLevels.begin())] =
        true;
  }
  std::vector<std::string> out;
  for (std::size_t i = 0; i < kLevels.size(); ++i)
    if (present[i]) out.emplace_back(kLevels[i]);
  if (out.empty()) return default_log_levels();
  return out;
}

std::vector<std::string> parse_log_levels_csv(std::string_view text) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  // With <= the piece after the last comma is taken too, even an empty one; "warn,,info" gives
  // three pieces, and normalising drops the empty one.
  while (start <= text.size()) {
    std::size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    pieces.emplace_back(text.substr(start, comma - start));
    start = comma + 1;
  }
  return normalize_log_levels(pieces);
}

// The file wins over the environment, and HALVON_LOG_LEVEL is read only when HALVON_LOG_LEVELS
// gives nothing. A "logLevels" that is neither array nor string leaves the environment's levels in
// place, while an empty array selects the defaults.
RuntimeLogConfig load_runtime_log_config() {
  auto from_env = core::env_text("HALVON_LOG_LEVELS");
  if (!from_env) from_env = core::env_text("HALVON_LOG_LEVEL");
  std::vector<std::string> levels = parse_log_levels_csv(from_env.value_or(""));

  if (auto config = read_config_file(); config && config->is_object()) {
    auto it = config->find("logLevels");
    if (it != config->end() && it->is_array()) {
      std::vector<std::string> names;
      for (const auto& item : *it)
        if (item.is_string()) names.push_back(item.get<std::string>());
      levels = normalize_log_levels(names);
    } else if (it != config->end() && it->is_string()) {
      levels = parse_log_levels_csv(it->get<std::string>());
    }
  }
  return {true, normalize_log_levels(levels)};
}

RuntimeLogConfig get_runtime_log_config() {
  ConfigCell& c = cell();
  // The copy is made while the lock is held, so the caller gets a consistent configuration of its
  // own.
  std::shared_lock lock(c.mutex);
  return c.config;
}

// The first argument is ignored: logging to file stays on. The return value shows what was really
// set.
RuntimeLogConfig set_runtime_log_config(bool /*log_to_file*/, const std::vector<std::string>& levels) {
  RuntimeLogConfig updated{true, normalize_log_levels(levels)};
  cell().replace(updated);
  return updated;
}

// Compares exactly, so the name must be normalised; an unknown one counts as off. The default
// levels make the mask 15, in which bit 4, "debug", is clear.
bool is_level_enabled(std::string_view normalized_level) {
  const std::uint32_t enabled = cell().enabled_levels.load(std::memory_order_acquire);
  for (std::size_t i = 0; i < kLevels.size(); ++i)
    if (normalized_level == kLevels[i]) return (enabled >> i & 1) != 0;
  return false;
}

}  // namespace logging
