/*
 * Runs one blocking GET by translating the updater's request into the shared client's and wrapping
 * its callbacks, and offers two small helpers for status lines and loopback hosts. The callbacks
 * also record whether a head arrived, which decides whether a broken transfer counts as a failure
 * or as a partial result.
 */
#include "update/http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <memory>

#include "core/text.hpp"
#include "update/jobs.hpp"

namespace update {

core::Expected<UpdateHttpClient> update_http_client(long total_timeout_seconds) {
  UpdateHttpClient c;
  c.total_timeout = std::chrono::seconds(total_timeout_seconds);
  return c;
}

core::Expected<GetOutcome> http_get(const UpdateHttpClient& client, const GetRequest& req) {
  constexpr long kBlockBytes = 65536;
  http::Request r;
  r.url = req.url;
  r.range = req.range;
  r.redirects = req.https_redirects_only ? http::Redirects::https_only : http::Redirects::no_downgrade;
  r.connect_timeout = client.connect_timeout;
  r.timeout = client.total_timeout;
  r.max_body_bytes = std::nullopt;  // the image is written to disk as it arrives
  r.block_bytes = kBlockBytes;
  bool head_delivered = false;
  HttpHead seen;
  r.on_head = [&](const http::Head& head) {
    head_delivered = true;
    // Copied here because a failed send returns only an error, and the head would otherwise be
    // lost.
    seen = head;
    return req.on_head ? req.on_head(head) : Sink::Continue;
  };
  // A job asked to stop (the program is exiting) ends its transfer at the next block.
  std::stop_token stop = current_update_job_token();
  r.on_data = [&](std::string_view block) -> std::expected<Sink, std::string> {
    if (stop.stop_requested()) return std::unexpected(std::string("update stopped: the program is exiting"));
    if (!req.on_data) return Sink::Continue;
    return req.on_data(block.data(), block.size());
  };
  auto got = http::send(r);
  // Without a head there is nothing to report but the error. With one, the call succeeds and the
  // break goes into body_error, so a caller must check that field before treating the body as
  // complete.
  if (!got && !head_delivered) return core::fail(http::error_code(got.error()), got.error().message);
  GetOutcome out;
  if (got) {
    out.head = std::move(got->head);
  } else {
    out.head = std::move(seen);
    out.body_error = got.error().message;
  }
  return out;
}

std::string status_text(long status) {
  const char* reason = "";
  switch (status) {
    case 200:
      reason = "OK";
      break;
    case 201:
      reason = "Created";
      break;
    case 204:
      reason = "No Content";
      break;
    case 206:
      reason = "Partial Content";
      break;
    case 301:
      reason = "Moved Permanently";
      break;
    case 302:
      reason = "Found";
      break;
    case 304:
      reason = "Not Modified";
      break;
    case 400:
      reason = "Bad Request";
      break;
    case 401:
      reason = "Unauthorized";
      break;
    case 403:
      reason = "Forbidden";
      break;
    case 404:
      reason = "Not Found";
      break;
    case 408:
      reason = "Request Timeout";
      break;
    case 416:
      reason = "Range Not Satisfiable";
      break;
    case 429:
      reason = "Too Many Requests";
      break;
    case 500:
      reason = "Internal Server Error";
      break;
    case 502:
      reason = "Bad Gateway";
      break;
    case 503:
      reason = "Service Unavailable";
      break;
    case 504:
      reason = "Gateway Timeout";
      break;
    default:
      break;
  }
  std::string s = std::to_string(status);
  // An unlisted code yields just its number, such as 418, with no trailing space.
  if (*reason) s += std::string(" ") + reason;
  return s;
}

// libcurl does the parsing, so a port or user name in the URL is not mistaken for part of the
// host. A URL that does not parse, or that has no scheme, is not loopback.
bool is_loopback_url(std::string_view url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
  if (!u) return false;
  std::string s(url);
  if (curl_url_set(u.get(), CURLUPART_URL, s.c_str(), 0) != CURLUE_OK) return false;
  char* host = nullptr;
  if (curl_url_get(u.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK || !host) return false;
  std::string h = core::text::ascii_lower(host);
  curl_free(host);
  // libcurl keeps the brackets around an IPv6 host.
  if (h == "localhost" || h == "[::1]") return true;
  if (h.starts_with("127.")) {
    return std::all_of(h.begin(), h.end(), [](char ch) { return (ch >= '0' && ch <= '9') || ch == '.'; });
  }
  return false;
}

}  // namespace update
