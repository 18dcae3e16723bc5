#include "update/http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "core/text.hpp"

namespace update {
namespace {

std::once_flag g_curl_init;
CURLcode g_curl_init_rc = CURLE_OK;

struct Transfer {
  const GetRequest* req = nullptr;
  HttpHead head;
  bool head_delivered = false;
  bool stopped = false;  // the sink asked to stop: not an error
  std::optional<std::string> sink_error;
  CURL* curl = nullptr;
};

std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) {
    t->head.headers.clear();  // a new response (after a redirect or an interim answer)
    return size * n;
  }
  auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    std::string name = core::text::ascii_lower(line.substr(0, colon));
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
      value.remove_suffix(1);
    t->head.headers[name] = std::string(value);
  }
  return size * n;
}

bool deliver_head(Transfer* t) {
  if (t->head_delivered) return true;
  t->head_delivered = true;
  curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &t->head.status);
  if (t->req->on_head && t->req->on_head(t->head) == Sink::Stop) {
    t->stopped = true;
    return false;
  }
  return true;
}

std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t len = size * n;
  if (!deliver_head(t)) return CURL_WRITEFUNC_ERROR;
  if (!t->req->on_data) return len;
  auto r = t->req->on_data(data, len);
  if (!r) {
    t->sink_error = r.error();
    return CURL_WRITEFUNC_ERROR;
  }
  if (*r == Sink::Stop) {
    t->stopped = true;
    return CURL_WRITEFUNC_ERROR;
  }
  return len;
}

}  // namespace

const std::string* HttpHead::header(std::string_view name) const {
  auto it = headers.find(core::text::ascii_lower(name));
  return it == headers.end() ? nullptr : &it->second;
}

std::expected<UpdateHttpClient, std::string> update_http_client(long total_timeout_seconds) {
  std::call_once(g_curl_init, [] { g_curl_init_rc = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (g_curl_init_rc != CURLE_OK) {
    return std::unexpected("create update http client failed: " +
                           std::string(curl_easy_strerror(g_curl_init_rc)));
  }
  UpdateHttpClient c;
  c.total_timeout = std::chrono::seconds(total_timeout_seconds);
  return c;
}

std::expected<GetOutcome, std::string> http_get(const UpdateHttpClient& client, const GetRequest& req) {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return std::unexpected(std::string("failed to create a transfer handle"));
  CURL* c = curl.get();
  Transfer t;
  t.req = &req;
  t.curl = c;
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects are followed, but an https address never leads to plain http.
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR,
                   req.https_redirects_only || req.url.starts_with("https://") ? "https" : "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(client.connect_timeout.count() * 1000));
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(client.total_timeout.count() * 1000));
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 65536L);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  std::string range_header;
  curl_slist* headers = nullptr;
  if (req.range) {
    range_header = "Range: " + *req.range;
    headers = curl_slist_append(headers, range_header.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  }
  CURLcode rc = curl_easy_perform(c);
  curl_slist_free_all(headers);
  std::string message = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
  if (!t.head_delivered) {
    if (rc != CURLE_OK) return std::unexpected(message);
    // An answer without a body.
    deliver_head(&t);
  }
  GetOutcome out;
  out.head = std::move(t.head);
  if (t.sink_error) {
    out.body_error = t.sink_error;
  } else if (rc != CURLE_OK && !t.stopped) {
    out.body_error = message;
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
  if (*reason) s += std::string(" ") + reason;
  return s;
}

bool is_loopback_url(std::string_view url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
  if (!u) return false;
  std::string s(url);
  if (curl_url_set(u.get(), CURLUPART_URL, s.c_str(), 0) != CURLUE_OK) return false;
  char* host = nullptr;
  if (curl_url_get(u.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK || !host) return false;
  std::string h = core::text::ascii_lower(host);
  curl_free(host);
  if (h == "localhost" || h == "[::1]") return true;
  if (h.starts_with("127.")) {
    return std::all_of(h.begin(), h.end(), [](char ch) { return (ch >= '0' && ch <= '9') || ch == '.'; });
  }
  return false;
}

}  // namespace update
