/*
 * Sends a document to an OCR service and returns its markdown with a lower-cased provider name.
 * parse_with_attachment_parser_api reads a time limit from the environment, picks a route by size
 * and extension, and checks the MIME type before anything is sent. run_direct takes the markdown
 * from the upload's own reply, while run_job takes a job id from it and polls until the job ends
 * or its deadline passes. Both use one Session, so uploads and polls carry the same headers and
 * limits. Session and form borrow the caller's context, options and bytes, which must outlive the
 * call.
 */
#include "attachments/ocr_client.hpp"

#include <curl/curl.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#include "core/text.hpp"
#include "http/http.hpp"

namespace attachments {
namespace {

namespace text = core::text;
using json = nlohmann::json;

// Sizes from which a document goes up as a job: 32 MiB for any file, 20 MiB for a name ending in
// pdf. Both bounds are inclusive, so a PDF of exactly 20971520 bytes already takes the job route.
constexpr std::uint64_t kAsyncAnyBytes = 32ull * 1024 * 1024;
constexpr std::uint64_t kAsyncPdfBytes = 20ull * 1024 * 1024;
constexpr std::chrono::milliseconds kOcrConnectTimeout{10000};
// Containers nested 64 deep still pass; a 65th level makes parse_reply fail.
constexpr int kMaxJsonDepth = 64;

std::string status_text(long status) {
  std::string_view phrase = http::reason_phrase(status);
  return std::to_string(status) + " " + std::string(phrase.empty() ? "<unknown status code>" : phrase);
}

// An empty string passes, so the caller tests for blank separately. Bytes from 0x80 up fail
// whether char is signed or not: they are either negative or above 0x7e.
bool visible_ascii(std::string_view v) {
  for (char c : v)
    if (!(c == ' ' || c == '\t' || (c >= 0x21 && c <= 0x7e))) return false;
  return true;
}

// Trimming only decides whether there is a value: a string that passes is returned with its
// surrounding spaces, so callers trim it where that matters. A payload that is not an object, a
// missing key and a value of another type all give nothing.
std::optional<std::string> non_blank(const json& obj, const char* key) {
  if (!obj.is_object()) return std::nullopt;
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return std::nullopt;
  const auto& s = it->get_ref<const std::string&>();
  if (text::trim(s).empty()) return std::nullopt;
  return s;
}

// Unlike non_blank, this accepts an empty string, so an empty "message" counts as present.
std::optional<std::string> string_at(const json& obj, const char* key) {
  if (!obj.is_object()) return std::nullopt;
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// JSON from a reply, with its nesting bounded; the cause of a failure in the reader's words.
core::Expected<json> parse_reply(const std::string& body) {
  int depth = 0;
  bool too_deep = false;
  // The depth reported for a container's start leaves out that container, so the outermost one
  // arrives as 0 and d + 1 is its level. Returning true keeps the value; the callback only sets a
  // flag, which is examined once the whole text has been read.
  json::parser_callback_t cb = [&](int d, json::parse_event_t ev, json&) {
    if (ev == json::parse_event_t::object_start || ev == json::parse_event_t::array_start)
      if (d + 1 > kMaxJsonDepth) too_deep = true;
    depth = d;
    return true;
  };
  try {
    auto v = json::parse(body, cb);
    if (too_deep) return core::fail(core::ErrorCode::network, "nesting too deep");
    return v;
  } catch (const std::exception& e) {
    return core::fail(core::ErrorCode::network, e.what());
  }
}

// The parts of an upload before they become a multipart form. bytes is a view, so the document
// must stay in memory until the request is done; the name and type are owned copies.
struct FormSpec {
  std::string_view bytes;
  std::string file_name;
  std::string mime;
};

struct Reply {
  long status = 0;
  std::string body;
  // Kept as it came after the colon, so it may start with a space; run_direct validates and trims
  // it.
  std::optional<std::string> provider_header;
};

// Keeps the provider header of the last reply (a redirect's headers do not count).
void on_header(Reply& reply, std::string_view line) {
  auto colon = line.find(':');
  // Header names compare without regard to case. "X-OCR-Provider: Abc" leaves " Abc" here; the
  // line end has to go because visible_ascii refuses carriage returns and line feeds, which would
  // discard the name.
  if (colon != std::string_view::npos && text::ascii_lower(line.substr(0, colon)) == "x-ocr-provider") {
    auto value = line.substr(colon + 1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.remove_suffix(1);
    reply.provider_header = std::string(value);
  }
  if (line.starts_with("HTTP/")) reply.provider_header.reset();
}

// Holds references to the auth context and the options, so both must outlive it. The timeout
// limits each send separately, not a job as a whole.
class Session {
 public:
  Session(const AttachmentParserAuthContext& auth, std::chrono::milliseconds timeout,
          const OcrClientOptions& options)
      : auth_(auth), timeout_(timeout), options_(options) {}

  // Does not judge the HTTP status: callers must check reply.status before they use the body. A
  // null spec leaves the method and form at the request's defaults, which is how polls go out.
  core::Expected<Reply> send(const std::string& url, const FormSpec* spec) {
    Reply reply;
    http::Request req;
    req.url = url;
    // Header order is part of the contract: the bearer first, then the two identity headers,
    // which go out even when empty (";" is curl's form for an empty value).
    req.headers = {"Authorization: Bearer " + auth_.auth_token,
                   auth_.user_id ? "X-Gatewyn-User-Id: " + *auth_.user_id : std::string("X-Gatewyn-User-Id;"),
                   auth_.company_id ? "X-Gatewyn-Company-Id: " + *auth_.company_id
                                    : std::string("X-Gatewyn-Company-Id;")};
    req.connect_timeout = kOcrConnectTimeout;
    req.timeout = timeout_;
    req.low_speed = http::Request::LowSpeed{options_.low_speed_bytes_per_second, options_.low_speed_window};
    req.max_body_bytes = options_.max_answer_bytes;
    if (spec) {
      req.method = "POST";
      req.form = std::vector<http::FormPart>{{"file", spec->bytes, spec->file_name, spec->mime},
                                             {"output_format", "markdown", std::nullopt, std::nullopt}};
    }
    req.on_header = [&reply](std::string_view line) { on_header(reply, line); };
    auto sent = http::send(req);
    if (!sent) return core::fail(http::error_code(sent.error()), sent.error().message);
    reply.status = sent->status;
    // nlohmann's parser throws on ill-formed UTF-8, and this copy is the one that the parsers and
    // error texts read.
    reply.body = text::repaired(sent->body);
    return reply;
  }

  // Checks the form's parts; the form itself is built where the request is sent.
  static core::Expected<FormSpec> form(std::string_view bytes, std::string_view file_name,
                                       std::string_view mime) {
    // A blank type falls back to the generic binary one; any other is passed on as written,
    // parameters included.
    std::string type = text::trim(mime).empty() ? std::string("application/octet-stream") : std::string(mime);
    if (!valid_media_type(type))
      return core::fail(core::ErrorCode::invalid_argument,
                        "set attachment MIME failed: invalid media type: " + type);
    return FormSpec{bytes, std::string(file_name), std::move(type)};
  }

  // Only the part before ";" is held to the type/subtype form, with text on both sides of the
  // slash; the parameters are merely refused bytes below 0x20. "text/plain; charset=utf-8" passes,
  // while "text", "/plain" and "text/" fail.
  static bool valid_media_type(std::string_view t) {
    auto token = [](char c) {
      return std::isalnum(static_cast<unsigned char>(c)) ||
             std::string_view("!#$&-^_.+").find(c) != std::string_view::npos;
    };
    auto semi = t.find(';');
    auto essence = t.substr(0, semi);
    auto slash = essence.find('/');
    if (slash == std::string_view::npos || slash == 0 || slash + 1 >= essence.size()) return false;
    // Only the first slash is exempt, so a second one, as in "a/b/c", is refused.
    for (std::size_t i = 0; i < essence.size(); ++i)
      if (i != slash && !token(essence[i])) return false;
    // The type becomes a header of the form part, where a line break would start another header.
    for (char c : t)
      if (c == '\r' || c == '\n' || static_cast<unsigned char>(c) < 0x20) return false;
    return true;
  }

 private:
  const AttachmentParserAuthContext& auth_;
  std::chrono::milliseconds timeout_;
  const OcrClientOptions& options_;
};

std::string lower_provider(std::string_view v) { return text::ascii_lower(text::trim(v)); }

// Besides letters and digits, these four marks are the characters RFC 3986 leaves unreserved.
std::string percent_encode_segment(std::string_view s) { return text::percent_encode(s, "-_.~"); }

// The provider name comes from the payload if it has one, else from the reply's header, else it is
// "ocr".
core::Expected<OcrResult> run_direct(Session& s, const AttachmentParserAuthContext& auth,
                                     const FormSpec* form) {
  auto reply = s.send(auth.auth_api_base + "/api/meterly/ocr/parse", form);
  if (!reply) return core::fail(reply.error().code, "OCR request failed: " + reply.error().message);
  std::string header_provider = "ocr";
  if (reply->provider_header && visible_ascii(*reply->provider_header) &&
      !text::trim(*reply->provider_header).empty())
    header_provider = lower_provider(*reply->provider_header);
  // The status is judged before parsing because an error reply need not be JSON; its raw body goes
  // to the formatter.
  if (reply->status < 200 || reply->status > 299)
    return core::fail(http::status_error_code(reply->status),
                      format_attachment_parser_error(reply->status, reply->body));
  auto payload = parse_reply(reply->body);
  if (!payload)
    return core::fail(payload.error().code, "parse OCR response failed: " + payload.error().message);
  if (payload->is_object()) {
    auto success = payload->find("success");
    // Only a boolean false means failure. With "success" missing or of another type, the reply
    // stands or falls by its markdown. "detail" is preferred to "error" as the reason.
    if (success != payload->end() && success->is_boolean() && !success->get<bool>()) {
      auto why = string_at(*payload, "detail");
      if (!why) why = string_at(*payload, "error");
      return core::fail(core::ErrorCode::network,
                        "OCR response indicates failure: " + why.value_or("unknown OCR error"));
    }
  }
  auto md = extract_markdown_from_ocr_payload(*payload);
  if (!md) return core::fail(core::ErrorCode::network, "OCR response missing markdown output");
  auto provider = non_blank(*payload, "provider");
  return OcrResult{*md, provider ? lower_provider(*provider) : header_provider};
}

// Polls until the service reports an end state, the deadline passes or a request fails; a single
// failed poll ends the wait, with no retry. A timeout from the environment serves twice, as the
// limit of each request and as the time allowed for polling.
core::Expected<OcrResult> run_job(Session& s, const AttachmentParserAuthContext& auth, const FormSpec* form,
                                  std::optional<std::chrono::milliseconds> timeout,
                                  const OcrClientOptions& options) {
  auto reply = s.send(auth.auth_api_base + "/api/meterly/ocr/parse/async", form);
  if (!reply) return core::fail(reply.error().code, "OCR async submit failed: " + reply.error().message);
  if (reply->status < 200 || reply->status > 299)
    return core::fail(http::status_error_code(reply->status),
                      format_attachment_parser_error(reply->status, reply->body));
  auto submitted = parse_reply(reply->body);
  if (!submitted)
    return core::fail(submitted.error().code,
                      "parse OCR async submit response failed: " + submitted.error().message);
  auto job = non_blank(*submitted, "jobId");
  if (!job) return core::fail(core::ErrorCode::network, "OCR async submit response missing jobId");
  std::string job_id(text::trim(*job));
  // The job id is one path segment; "." or ".." would poll another route.
  if (job_id == "." || job_id == "..")
    return core::fail(core::ErrorCode::network, "OCR async submit response has an invalid jobId: " + job_id);
  auto clock = [&options] { return options.now ? options.now() : std::chrono::steady_clock::now(); };
  // Counted from the accepted submission, so the upload's own time is not charged to the job.
  auto deadline = clock() + timeout.value_or(options.default_job_deadline);
  // The job id comes from the service: it is one path segment, whatever it holds.
  std::string poll_url = auth.auth_api_base + "/api/meterly/ocr/parse/jobs/" + percent_encode_segment(job_id);
  for (;;) {
    // Checked before the pause, so a last poll can still start at or after the deadline. With the
    // defaults and instant replies, the check at 1795 s passes, a poll goes out at 1800 s, and the
    // next check ends the job after 360 polls.
    if (clock() >= deadline)
      return core::fail(core::ErrorCode::timeout, "OCR async job timed out while polling");
    if (options.sleep)
      options.sleep(options.poll_interval);
    else
      std::this_thread::sleep_for(options.poll_interval);
    auto poll = s.send(poll_url, nullptr);
    if (!poll) return core::fail(poll.error().code, "OCR async poll failed: " + poll.error().message);
    if (poll->status < 200 || poll->status > 299)
      return core::fail(http::status_error_code(poll->status),
                        format_attachment_parser_error(poll->status, poll->body));
    auto state = parse_reply(poll->body);
    if (!state)
      return core::fail(state.error().code, "parse OCR async poll response failed: " + state.error().message);
    // A missing or non-string status becomes empty and ends in the unexpected-status error below,
    // so a malformed reply cannot keep the loop running.
    std::string status = string_at(*state, "status").value_or("");
    if (status == "queued" || status == "running") continue;
    if (status == "failed") {
      // With no "error" member this is a JSON null, which string_at and non_blank answer with
      // nothing, leaving the general message.
      json err = state->is_object() && state->contains("error") ? (*state)["error"] : json();
      std::string message = string_at(err, "message").value_or("OCR async job failed");
      if (auto detail = non_blank(err, "detail"))
        return core::fail(core::ErrorCode::network, message + ": " + *detail);
      return core::fail(core::ErrorCode::network, message);
    }
    if (status == "succeeded") {
      // The finished result is JSON text held inside a JSON string, so it needs a second
      // parse_reply, with its own depth limit.
      auto body = string_at(*state, "body");
      if (!body) return core::fail(core::ErrorCode::network, "OCR async job succeeded without body");
      auto result = parse_reply(*body);
      if (!result)
        return core::fail(result.error().code,
                          "parse OCR async result body failed: " + result.error().message);
      auto md = extract_markdown_from_ocr_payload(*result);
      if (!md) return core::fail(core::ErrorCode::network, "OCR async result body missing markdown output");
      auto provider = non_blank(*result, "provider");
      // The job route does not consult the provider header: without a name in the result it
      // reports "ocr".
      return OcrResult{*md, provider ? lower_provider(*provider) : std::string("ocr")};
    }
    return core::fail(core::ErrorCode::network, "unexpected OCR async job status: " + status);
  }
}

}  // namespace

// Base and token are both required: if either is blank after trimming there is no context at all,
// and parse_with_attachment_parser_api then refuses to send. Trailing slashes are dropped because
// the route paths begin with one; "host//" becomes "host" with the https scheme in front.
std::optional<AttachmentParserAuthContext> build_attachment_parser_auth_context(
    const std::optional<std::string>& base, const std::optional<std::string>& token,
    const std::optional<std::string>& user_id, const std::optional<std::string>& company_id) {
  std::string b(text::trim(base.value_or("")));
  while (!b.empty() && b.back() == '/') b.pop_back();
  std::string t(text::trim(token.value_or("")));
  if (b.empty() || t.empty()) return std::nullopt;
  if (!b.starts_with("http://") && !b.starts_with("https://")) b = "https://" + b;
  // A blank id becomes absent, so Session sends its header with an empty value instead of spaces.
  auto clean = [](const std::optional<std::string>& v) -> std::optional<std::string> {
    if (!v) return std::nullopt;
    std::string s(text::trim(*v));
    if (s.empty()) return std::nullopt;
    return s;
  };
  return AttachmentParserAuthContext{b, t, clean(user_id), clean(company_id)};
}

// Only the last path component is searched for a dot, so a dotted folder name does not count. At
// 25 MiB "scan.PDF" goes as a job and "scan.docx" goes directly; from 32 MiB the extension no
// longer matters.
bool should_use_attachment_parser_async(std::string_view file_name, std::uint64_t size) {
  auto slash = file_name.rfind('/');
  auto comp = slash == std::string_view::npos ? file_name : file_name.substr(slash + 1);
  auto dot = comp.rfind('.');
  std::string ext;
  if (dot != std::string_view::npos && text::is_valid(comp.substr(dot + 1)))
    ext = text::ascii_lower(text::trim(comp.substr(dot + 1)));
  return size >= kAsyncAnyBytes || (ext == "pdf" && size >= kAsyncPdfBytes);
}

std::optional<std::chrono::milliseconds> attachment_parser_timeout() {
  const char* raw = std::getenv("ATTACHMENT_PARSER_TIMEOUT_MS");
  if (!raw) return std::nullopt;
  auto t = text::trim(raw);
  // from_chars takes no plus sign, so one is removed first: "+300" gives 300 ms, while "+" alone
  // and "++5" give nothing.
  if (t.starts_with('+')) t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  // The whole text must be a number: "5s" stops early, "-5" is refused for an unsigned value, and
  // zero counts as not set.
  if (ec != std::errc() || end != t.data() + t.size() || v == 0) return std::nullopt;
  // Keeps the cast below from turning a very large value negative.
  if (v > static_cast<std::uint64_t>(std::chrono::milliseconds::max().count())) return std::nullopt;
  return std::chrono::milliseconds(static_cast<std::int64_t>(v));
}

// Tries "output", then "markdown", then the members of "results"; the first two are passed over
// when blank.
std::optional<std::string> extract_markdown_from_ocr_payload(const json& payload) {
  if (auto v = non_blank(payload, "output")) return v;
  if (auto v = non_blank(payload, "markdown")) return v;
  if (payload.is_object()) {
    auto results = payload.find("results");
    if (results != payload.end() && results->is_object()) {
      for (const auto& [key, member] : results->items()) {  // json objects iterate in key order
        if (!member.is_object()) continue;
        auto md = member.find("md_content");
        if (md == member.end() || !md->is_string()) continue;
        const auto& s = md->get_ref<const std::string&>();
        // The first member with a string "md_content" decides, even when it is blank: if "a" holds
        // spaces and "b" holds text, the answer is nothing.
        if (text::trim(s).empty()) return std::nullopt;
        return s;
      }
    }
  }
  return std::nullopt;
}

// Turns a failed reply into one line of text. The order of the tests matters: size errors come
// first, then the service's own JSON message, then known gateway texts, and the raw body only when
// nothing matched.
std::string format_attachment_parser_error(long status, std::string_view body) {
  std::string folded = text::ascii_lower(text::trim(body));
  std::string head = "OCR returned " + status_text(status) + ": ";
  // The body is searched as well as the status, so a 502 whose page says "Error 413" is still
  // reported as a size problem.
  if (status == 413 || folded.find("payload too large") != std::string::npos ||
      folded.find("error 413") != std::string::npos) {
    char size[32];
    std::snprintf(size, sizeof size, "%.1f", 104857601.0 / 1024.0 / 1024.0);
    return head + "size_exceeded: 文件过大，无法解析。attachment 为 " + size +
           " MB，超过 OCR 解析上限 100 MB；请压缩或拆分后重试。";
  }
  // With exceptions turned off, a body that is not JSON gives a discarded value and the text tests
  // below take over.
  auto parsed = json::parse(body, nullptr, false);
  if (!parsed.is_discarded() && parsed.is_object() && parsed.contains("error")) {
    const auto& err = parsed["error"];
    if (auto message = string_at(err, "message")) {
      if (auto detail = non_blank(err, "detail")) return head + *message + " (" + *detail + ")";
      return head + *message;
    }
  }
  bool html = folded.starts_with("<!doctype html") || folded.starts_with("<html");
  // A 408 page titled by the gateway is recognised under any status; a plain 408 needs an HTML
  // body, so one with other text keeps that text.
  if (folded.find("<title>error 408</title>") != std::string::npos || (status == 408 && html))
    return head + "Corvane HTTP request timed out before parsing finished";
  if (folded.find("context deadline exceeded") != std::string::npos)
    return head + "OCR upstream timeout (" + std::string(text::trim(body)) + ")";
  if (html) return head + "service_error: OCR 服务异常，网关返回错误页面；请稍后重试。";
  return head + std::string(body);
}

core::Expected<OcrResult> parse_with_attachment_parser_api(
    std::string_view bytes, std::string_view file_name, std::string_view mime,
    const std::optional<AttachmentParserAuthContext>& auth, const OcrClientOptions& options) {
  if (!auth)
    return core::fail(core::ErrorCode::invalid_argument,
                      "missing auth context for attachment parser request");
  // Stays empty when the variable is unset or unusable, so each use can apply its own default: 300
  // s for a request and 1800 s for polling.
  auto timeout = attachment_parser_timeout();
  Session session(*auth, timeout.value_or(options.default_request_timeout), options);
  bool as_job = should_use_attachment_parser_async(file_name, bytes.size());
  auto form = Session::form(bytes, file_name, mime);
  if (!form) return std::unexpected(form.error());
  return as_job ? run_job(session, *auth, &*form, timeout, options) : run_direct(session, *auth, &*form);
}

bool is_loopback_base(std::string_view base) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
  std::string b(base);
  // No flags are passed, so libcurl does not supply a missing scheme and a base without one gives
  // false.
  if (curl_url_set(u.get(), CURLUPART_URL, b.c_str(), 0) != CURLUE_OK) return false;
  char* host = nullptr;
  if (curl_url_get(u.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK) return false;
  // The host string belongs to libcurl's allocator, so it is copied before curl_free. libcurl
  // keeps the brackets around an IPv6 host, which is why the comparison has them.
  std::string h(host);
  curl_free(host);
  h = text::ascii_lower(h);
  return h == "localhost" || h == "[::1]" || h.starts_with("127.");
}

}  // namespace attachments
