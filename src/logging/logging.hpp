#pragma once
// The runtime log: one JSON object per line in rotated files under the app home's "logs" folder.
// Every subsystem logs through this header.
//
// Thread-safety: every function here may be called from any thread at any time, also before the
// window shell exists. write_log blocks only for the duration of one small file append.
#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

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
// Fails with "failed to resolve log directory" when there is no home directory, or with the
// system's error text when the log folder or file cannot be created or written.
// Thread-safe: one process-wide lock serialises writes, so lines never interleave.
core::Expected<void> write_log(LogInput input);

// Native logging: level index 0 info, 1 warn, 2 error. Errors (and everything when HALVON_DEBUG
// is "1" or "true") are also printed on standard error. Never fails.
void log_with_level(int level, std::string_view component, std::string_view event, std::string_view message);

// Decodes a record from a JSON object (or an array of the fifteen fields in declared order).
// Unknown keys are ignored and null counts as absent; a missing "source" or "event" or a value of
// the wrong type fails with a text naming the field.
core::Expected<LogInput> decode_log_input(const nlohmann::json& value);

// Trims every string and hides credentials written inside it (Authorization headers, bearer
// tokens, URL passwords, name=value pairs), and replaces with "[REDACTED]" the value of every
// object key that names a secret (api keys, passwords, tokens, cookies, ...), at every depth.
nlohmann::json redact_value(nlohmann::json value);

// Whether HALVON_DEBUG asks for native records to be mirrored on standard error.
bool debug_stderr_enabled();

// The per-user folder of every file the native side keeps (".halvon" and its edition and test
// variants) inside HOME, else USERPROFILE; nothing when neither is set. Creates nothing.
std::optional<std::filesystem::path> app_home_dir();
// Where the "logs" folder lives; always equal to app_home_dir().
std::optional<std::filesystem::path> logs_home_dir();
// The app home's folder name for this build's edition and environment.
std::string app_data_dir_name();

}  // namespace logging
