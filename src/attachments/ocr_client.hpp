#pragma once
// The OCR service client: a document goes up as a multipart form, directly or as a job that is
// polled, and comes back as markdown plus the name of the recognition provider.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace attachments {

struct AttachmentParserAuthContext {
  std::string auth_api_base;  // scheme always present, no trailing "/"
  std::string auth_token;     // never shown or logged
  std::optional<std::string> user_id;
  std::optional<std::string> company_id;
};

struct OcrResult {
  std::string markdown;
  std::string provider;
};

// What tests may change: the pause between job polls, how time passes and the bounds of one
// request.
struct OcrClientOptions {
  std::chrono::milliseconds poll_interval{5000};
  std::chrono::milliseconds default_job_deadline{1800 * 1000};
  // One request's whole time when ATTACHMENT_PARSER_TIMEOUT_MS is not set: room for a large
  // document to go up a slow uplink (20 MB at 1 Mbit/s is under three minutes) and for the service
  // to read it, yet a server that never finishes its answer cannot hold the attachment for ever.
  std::chrono::milliseconds default_request_timeout{300 * 1000};
  // A transfer that trickles ends sooner: a slow real network still moves far more than this.
  std::uint64_t low_speed_bytes_per_second = 100;
  std::chrono::milliseconds low_speed_window{30 * 1000};
  std::function<void(std::chrono::milliseconds)> sleep;        // empty: this thread sleeps
  std::function<std::chrono::steady_clock::time_point()> now;  // empty: the steady clock
  // The largest answer read: far above any document's markdown, far below what would strain the
  // program's memory. A larger one fails the request.
  std::uint64_t max_answer_bytes = std::uint64_t{32} << 20;
};

std::optional<AttachmentParserAuthContext> build_attachment_parser_auth_context(
    const std::optional<std::string>& base, const std::optional<std::string>& token,
    const std::optional<std::string>& user_id, const std::optional<std::string>& company_id);

bool should_use_attachment_parser_async(std::string_view file_name, std::uint64_t size);
std::optional<std::chrono::milliseconds> attachment_parser_timeout();
std::optional<std::string> extract_markdown_from_ocr_payload(const nlohmann::json& payload);
std::string format_attachment_parser_error(long status, std::string_view body);

// Blocks the calling task's thread for the requests (and the pauses between polls).
core::Expected<OcrResult> parse_with_attachment_parser_api(
    std::string_view bytes, std::string_view file_name, std::string_view mime,
    const std::optional<AttachmentParserAuthContext>& auth, const OcrClientOptions& options = {});

// Whether the base address is on this machine (127.0.0.0/8, ::1 or "localhost").
bool is_loopback_base(std::string_view base);

}  // namespace attachments
