#include "record.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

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

// The text a record keeps of `text`: valid UTF-8, trimmed, cut to the longest text kept, with
// every credential shape hidden. The usual text needs none of the copies this takes, so the
// answer is a view of `text` when it can be, else of `scratch`.
std::string_view kept_text(std::string_view text, std::string& scratch) {
  if (!core::text::is_valid(text)) {
    scratch = core::text::repaired(text);
    text = scratch;
  }
  text = core::text::trim(text);
  if (text.size() > kMaxTextChars && core::text::scalar_count(text) > kMaxTextChars) {
    std::string cut(text.substr(0, core::text::offset_of_scalar(text, kMaxTextChars)));
    cut += kTruncationMarker;
    scratch = std::move(cut);
    text = scratch;
  }
  // Every text of a record is a place where a caller may have put a credential.
  if (may_hold_credential(text)) {
    std::string redacted = redact_text(std::string(text));
    scratch = std::move(redacted);
    text = scratch;
  }
  return text;
}

// Writes the time at `out` (room for 32 characters); answers the end.
char* write_timestamp(char* out, std::chrono::system_clock::time_point at) {
  using namespace std::chrono;
  const auto ns = duration_cast<nanoseconds>(at.time_since_epoch());
  const auto day = floor<days>(ns);
  const year_month_day date{sys_days(day)};
  const int year = static_cast<int>(date.year());
  constexpr std::string_view kUnformattable = "1970-01-01T00:00:00Z";
  if (!date.ok() || year < 0 || year > 9999)
    return std::copy(kUnformattable.begin(), kUnformattable.end(), out);
  const auto in_day = ns - day;
  const auto secs = duration_cast<seconds>(in_day).count();
  const auto frac = static_cast<std::uint32_t>((in_day - seconds(secs)).count());
  auto digits = [&out](unsigned value, int width) {
    for (int i = width - 1; i >= 0; --i, value /= 10) out[i] = static_cast<char>('0' + value % 10);
    out += width;
  };
  digits(static_cast<unsigned>(year), 4);
  *out++ = '-';
  digits(static_cast<unsigned>(date.month()), 2);
  *out++ = '-';
  digits(static_cast<unsigned>(date.day()), 2);
  *out++ = 'T';
  digits(static_cast<unsigned>(secs / 3600), 2);
  *out++ = ':';
  digits(static_cast<unsigned>(secs / 60 % 60), 2);
  *out++ = ':';
  digits(static_cast<unsigned>(secs % 60), 2);
  if (frac > 0) {
    *out++ = '.';
    digits(frac, 9);
    while (out[-1] == '0') --out;
  }
  *out++ = 'Z';
  return out;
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
  char buf[32];
  return {buf, write_timestamp(buf, at)};
}

void append_log_line(LogInput& input, std::string_view normalized_level,
                     std::chrono::system_clock::time_point at, std::string& out) {
  // Written key by key in the order of their bytes, the order a sorted JSON object gives: the
  // record never becomes a JSON tree. Texts that needed repair, cutting or redaction are made in
  // `scratch`, one at a time, as each is written.
  std::string scratch;
  out += '{';
  bool first = true;
  auto key = [&](std::string_view name) {
    if (!first) out += ',';
    first = false;
    out += '"';
    out += name;
    out += "\":";
  };
  auto optional_text = [&](std::string_view name, const std::optional<std::string>& value) {
    if (!value) return;
    std::string_view text = kept_text(*value, scratch);
    if (text.empty()) return;
    key(name);
    core::text::append_json_string(out, text);
  };
  optional_text("actor", input.actor);
  optional_text("category", input.category);
  key("component");
  if (input.component)
    core::text::append_json_string(out, kept_text(*input.component, scratch));
  else
    core::text::append_json_string(out, normalized_level == "audit" ? "audit" : "app");
  if (input.data) {
    json data = redact_value(std::move(*input.data));
    if (!data.is_null()) {
      key("data");
      // Keys of "data" may still carry bytes that are not UTF-8 (native callers); replace them
      // rather than lose the record.
      nlohmann::detail::serializer<json> serializer(nlohmann::detail::output_adapter<char>(out), ' ',
                                                    json::error_handler_t::replace);
      serializer.dump(data, false, false, 0);
    }
  }
  key("event");
  core::text::append_json_string(out, kept_text(input.event, scratch));
  key("level");
  core::text::append_json_string(out, normalized_level);
  optional_text("message", input.message);
  optional_text("mode", input.mode);
  optional_text("outcome", input.outcome);
  optional_text("requestId", input.requestId);
  optional_text("sessionId", input.sessionId);
  key("source");
  core::text::append_json_string(out, kept_text(input.source, scratch));
  optional_text("target", input.target);
  optional_text("traceId", input.traceId);
  key("ts");
  char ts[32];
  out += '"';
  out.append(ts, write_timestamp(ts, at));
  out += '"';
  optional_text("workspace", input.workspace);
  out += '}';
}

std::string format_log_line(LogInput input, std::string_view normalized_level,
                            std::chrono::system_clock::time_point at) {
  std::string line;
  line.reserve(512);
  append_log_line(input, normalized_level, at, line);
  return line;
}

}  // namespace logging
