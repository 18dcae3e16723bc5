#pragma once
// The runtime log: one JSON object per line in rotated files under the app home's "logs" folder.
// Every subsystem logs through this header.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace logging {

// Native level indexes for log_with_level.
inline constexpr int kInfo = 0;
inline constexpr int kWarn = 1;
inline constexpr int kError = 2;

struct LogInput {
  std::optional<std::string> level;
  std::string source;
  std::optional<std::string> component;
  std::string event;
  std::optional<std::string> message;
  std::optional<std::string> category;
  std::optional<std::string> outcome;
  std::optional<std::string> traceId;
  std::optional<std::string> sessionId;
  std::optional<std::string> requestId;
  std::optional<std::string> mode;
  std::optional<std::string> workspace;
  std::optional<std::string> actor;
  std::optional<std::string> target;
  std::optional<nlohmann::json> data;
};

// The fixed "source" of native records.
inline constexpr std::string_view kNativeSource = "halvon-desktop";

// Writes one record. A record whose level is not enabled is a success that writes nothing.
// Thread-safe: one process-wide lock serialises writes.
std::expected<void, std::string> write_log(LogInput input);

// Native logging: level index 0 info, 1 warn, 2 error. Never fails.
void log_with_level(int level, std::string_view component, std::string_view event, std::string_view message);

}  // namespace logging
