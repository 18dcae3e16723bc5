#pragma once
// Building one log line from a record: level normalisation, trimming and shortening of texts,
// redaction of secrets, and the compact JSON line with sorted keys.
#include <chrono>
#include <string>
#include <string_view>

#include "logging.hpp"

namespace logging {

inline constexpr std::size_t kMaxTextChars = 2000;
inline constexpr std::string_view kTruncationMarker = "\u2026 [truncated]";
inline constexpr std::string_view kRedacted = "[REDACTED]";

// "audit", "error", "warn", "info" or "debug"; "warning" reads as "warn", anything else as "info".
std::string normalize_level(std::string_view level);

// Trims Unicode white space; cuts what is longer than 2000 scalar values and adds the marker.
// Bytes that are not UTF-8 are replaced first, so the result is always valid UTF-8.
std::string truncate_string(std::string_view text);

// Whether an object key names a secret (its ASCII letters and digits, lower-cased, contain
// "apikey", "password", "passphrase", "privatekey", ..., end with "token", or are "auth",
// "bearer" or "pwd").
bool is_secret_key(std::string_view key);

// RFC 3339 UTC time with the fraction's trailing zeros removed: 2025-03-03T12:05:00.25Z.
std::string format_timestamp(std::chrono::system_clock::time_point at);

// Appends the record as written, without the line feed, to `out`: compact JSON, keys sorted by
// bytes. Takes "data" out of `input`. Into a buffer the caller keeps, a usual record costs no
// allocation.
void append_log_line(LogInput& input, std::string_view normalized_level,
                     std::chrono::system_clock::time_point at, std::string& out);

// The record as written, without the line feed: compact JSON, keys sorted by bytes.
std::string format_log_line(LogInput input, std::string_view normalized_level,
                            std::chrono::system_clock::time_point at);

}  // namespace logging
