#include "record.hpp"

#include <array>
#include <cstdio>
#include <ctime>

#include "core/text.hpp"
#include "redact_text.hpp"

namespace logging {
namespace {

using nlohmann::json;

constexpr std::array<std::string_view, 11> kSecretWords = {
    "apikey", "authorization", "password",   "refreshtoken", "accesstoken", "cookie",
    "secret", "passwd",        "passphrase", "privatekey",   "credential"};
// Names too short to look for inside longer ones ("author", "pwdHint" are no secrets).
constexpr std::array<std::string_view, 3> kSecretNames = {"auth", "bearer", "pwd"};

void put_optional_text(json& record, const char* key, const std::optional<std::string>& value) {
  if (!value) return;
  std::string text = truncate_string(*value);
  if (!text.empty()) record[key] = redact_text(std::move(text));
}

}  // namespace

std::string normalize_level(std::string_view level) {
  std::string repaired = core::text::is_valid(level) ? std::string(level) : core::text::repaired(level);
  std::string lowered = core::text::ascii_lower(core::text::trim(repaired));
  if (lowered == "warn" || lowered == "warning") return "warn";
  if (lowered == "audit" || lowered == "error" || lowered == "debug") return lowered;
  return "info";
}

std::string truncate_string(std::string_view text) {
  std::string repaired;
  if (!core::text::is_valid(text)) {
    repaired = core::text::repaired(text);
    text = repaired;
  }
  std::string_view trimmed = core::text::trim(text);
  // A text of at most 2000 bytes cannot hold more than 2000 scalars; skip the count.
  if (trimmed.size() <= kMaxTextChars || core::text::scalar_count(trimmed) <= kMaxTextChars)
    return std::string(trimmed);
  std::string out(trimmed.substr(0, core::text::offset_of_scalar(trimmed, kMaxTextChars)));
  out += kTruncationMarker;
  return out;
}

bool is_secret_key(std::string_view key) {
  std::string normalized;
  normalized.reserve(key.size());
  for (char c : key) {
    if (c >= 'A' && c <= 'Z')
      normalized += static_cast<char>(c - 'A' + 'a');
    else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
      normalized += c;
  }
  for (auto word : kSecretWords)
    if (normalized.find(word) != std::string::npos) return true;
  for (auto name : kSecretNames)
    if (normalized == name) return true;
  return normalized.ends_with("token");
}

json redact_value(json value) {
  // Recursion is bounded: write_log refuses data nested deeper than the JSON decoders allow.
  if (value.is_string()) return redact_text(truncate_string(value.get_ref<const std::string&>()));
  if (value.is_array()) {
    for (auto& item : value) item = redact_value(std::move(item));
    return value;
  }
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it)
      it.value() = is_secret_key(it.key()) ? json(kRedacted) : redact_value(std::move(it.value()));
    return value;
  }
  return value;
}

std::string format_timestamp(std::chrono::system_clock::time_point at) {
  using namespace std::chrono;
  auto ns = duration_cast<nanoseconds>(at.time_since_epoch()).count();
  long long secs = ns / 1'000'000'000;
  long long frac = ns % 1'000'000'000;
  if (frac < 0) {
    frac += 1'000'000'000;
    --secs;
  }
  std::time_t t = static_cast<std::time_t>(secs);
  std::tm utc{};
  if (!gmtime_r(&t, &utc) || utc.tm_year + 1900 < 0 || utc.tm_year + 1900 > 9999)
    return "1970-01-01T00:00:00Z";
  char buf[48];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", utc.tm_year + 1900, utc.tm_mon + 1,
                        utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
  std::string out(buf, static_cast<std::size_t>(n));
  if (frac > 0) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%09lld", frac);
    std::string_view f = digits;
    f = f.substr(0, f.find_last_not_of('0') + 1);
    out += '.';
    out += f;
  }
  out += 'Z';
  return out;
}

std::string format_log_line(LogInput input, std::string_view normalized_level,
                            std::chrono::system_clock::time_point at) {
  json record = json::object();
  record["ts"] = format_timestamp(at);
  record["level"] = normalized_level;
  // Every text of a record is a place where a caller may have put a credential.
  record["source"] = redact_text(truncate_string(input.source));
  record["component"] = input.component ? redact_text(truncate_string(*input.component))
                                        : std::string(normalized_level == "audit" ? "audit" : "app");
  record["event"] = redact_text(truncate_string(input.event));
  put_optional_text(record, "message", input.message);
  put_optional_text(record, "category", input.category);
  put_optional_text(record, "outcome", input.outcome);
  put_optional_text(record, "traceId", input.traceId);
  put_optional_text(record, "sessionId", input.sessionId);
  put_optional_text(record, "requestId", input.requestId);
  put_optional_text(record, "mode", input.mode);
  put_optional_text(record, "workspace", input.workspace);
  put_optional_text(record, "actor", input.actor);
  put_optional_text(record, "target", input.target);
  if (input.data) {
    json data = redact_value(std::move(*input.data));
    if (!data.is_null()) record["data"] = std::move(data);
  }
  // Keys of "data" may still carry bytes that are not UTF-8 (native callers); replace them rather
  // than lose the record. This is json::dump() writing into a buffer reserved up front: growing
  // the text step by step was the costliest part of a small record.
  std::string line;
  line.reserve(512);
  nlohmann::detail::serializer<json> serializer(nlohmann::detail::output_adapter<char>(line), ' ',
                                                json::error_handler_t::replace);
  serializer.dump(record, false, false, 0);
  return line;
}

}  // namespace logging
