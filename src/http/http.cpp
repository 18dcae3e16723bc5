/*
 * Runs one HTTP exchange on a fresh curl easy handle and turns its outcome into a reply or a
 * classified error. send() sets the options from the request, then blocks in curl, which calls
 * back into on_header, on_body, on_progress and check_peer. They share one Transfer on send()'s
 * stack, so concurrent calls have no transfer state in common. on_body and the speed check record
 * why they end an exchange before they hand curl an aborting value. send() and cause_of() read
 * those records afterwards, because curl's result code alone does not tell the reasons apart.
 */
#include "http/http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>

#include "core/text.hpp"

namespace http {
namespace {

// Ten hops are followed; an eleventh makes curl fail the transfer, which cause_of() reports as
// Cause::other.
constexpr long kMaxRedirects = 10;

// Everything the callbacks of one transfer share.
struct Transfer {
  // Borrowed from the caller of send(), which blocks until the transfer is over.
  const Request* req = nullptr;
  CURL* curl = nullptr;
  Reply reply;
  // Body bytes accepted so far; a block that would pass the cap is not counted.
  std::uint64_t received = 0;
  bool head_delivered = false;
  bool too_large = false;
  // Set only when on_data answered an error text; it becomes the message of the Error.
  std::optional<std::string> callback_error;
  // The low-speed window: when it began and how many bytes had moved by then.
  std::chrono::steady_clock::time_point window_start{};
  std::uint64_t window_base = 0;
  // Set by the first header line of the exchange and not reset by a redirect.
  bool answer_started = false;
  bool too_slow = false;
};

// Curl calls this once per header line, line ending included. Returning size * n accepts the line;
// any other value would abort the transfer.
std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  if (!t->answer_started) {
    // The first window begins with the answer, not at the last progress call before it.
    t->answer_started = true;
    t->window_start = std::chrono::steady_clock::now();
    t->window_base = 0;
  }
  // The caller sees the raw line, before the status line is filtered out and the value trimmed.
  if (t->req->on_header) t->req->on_header(line);
  if (line.starts_with("HTTP/")) {
    t->reply.head.headers.clear();  // a new answer (after a redirect or an interim one)
    return size * n;
  }
  // "Content-Type: text/plain\r\n" is stored as "content-type" with the value "text/plain". The
  // blank line that ends the head has no colon and is skipped.
  auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    std::string name = core::text::ascii_lower(line.substr(0, colon));
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
      value.remove_suffix(1);
    t->reply.head.headers[name] = std::string(value);
  }
  return size * n;
}

// Hands the head to `on_head` once; false when it asked to stop.
bool deliver_head(Transfer* t) {
  if (t->head_delivered) return true;
  // Marked before the callback runs, so on_head is not asked a second time when send() calls here
  // after the transfer.
  t->head_delivered = true;
  curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &t->reply.head.status);
  if (t->req->on_head && t->req->on_head(t->reply.head) == Flow::Stop) {
    t->reply.stopped = true;
    return false;
  }
  return true;
}

// Receives the body block by block. Any abort returns CURL_WRITEFUNC_ERROR, so the reason has to
// be stored in the Transfer first.
std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t len = size * n;
  // The first body block is the sign that the head is complete; on_head therefore runs before any
  // byte is collected or streamed.
  if (!deliver_head(t)) return CURL_WRITEFUNC_ERROR;
  // Counting here also covers an answer that announces no length. With a cap of 10 and 8 bytes
  // received, a block of 3 is refused whole; nothing of it reaches on_data or the body.
  if (t->req->max_body_bytes && t->received + len > *t->req->max_body_bytes) {
    t->too_large = true;
    return CURL_WRITEFUNC_ERROR;
  }
  t->received += len;
  if (!t->req->on_data) {
    t->reply.body.append(data, len);
    return len;
  }
  auto r = t->req->on_data(std::string_view(data, len));
  if (!r) {
    t->callback_error = std::move(r.error());
    return CURL_WRITEFUNC_ERROR;
  }
  // Stop travels to curl as a write error too; the stopped flag is what lets send() return a reply
  // instead of an error.
  if (*r == Flow::Stop) {
    t->reply.stopped = true;
    return CURL_WRITEFUNC_ERROR;
  }
  return len;
}

// False when the answer came slower than the request's low-speed bound over a whole window.
bool fast_enough(Transfer* t, curl_off_t down) {
  const auto& bound = *t->req->low_speed;
  auto now = std::chrono::steady_clock::now();
  auto moved = static_cast<std::uint64_t>(std::max<curl_off_t>(down, 0));
  // Until the first header line comes the window is moved along with the clock, so waiting for the
  // server never counts as slowness.
  if (!t->answer_started) {
    t->window_start = now;
    t->window_base = moved;
    return true;
  }
  // Judged only once a full window has passed; a short stall inside a window is made up for by
  // faster bytes in the same one.
  if (now - t->window_start < bound.window) return true;
  auto window_ms = static_cast<std::uint64_t>(std::max<std::int64_t>(bound.window.count(), 1));
  // Both sides are scaled by 1000 to stay in whole numbers. With a bound of 1000 bytes a second
  // over 5000 ms, 4000 bytes moved give 4,000,000 < 5,000,000, which is too slow; 5000 bytes pass.
  if ((moved - t->window_base) * 1000 < bound.bytes_per_second * window_ms) {
    t->too_slow = true;
    return false;
  }
  t->window_start = now;
  t->window_base = moved;
  return true;
}

// A non-zero return makes curl abort with CURLE_ABORTED_BY_CALLBACK. The speed check comes first,
// so a transfer found too slow is not reported to the caller's on_progress again.
int on_progress(void* user, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (t->req->low_speed && !fast_enough(t, now)) return 1;
  if (!t->req->on_progress) return 0;
  // Curl gives a total of 0 while the size is unknown; the caller gets nullopt then.
  std::optional<std::uint64_t> whole;
  if (total > 0) whole = static_cast<std::uint64_t>(total);
  t->req->on_progress(static_cast<std::uint64_t>(now), whole);
  return 0;
}

// Installed only when allow_peer is set, which is why it is called without a check. Curl asks
// before each request of the transfer, so the target of a followed redirect is checked as well.
int check_peer(void* user, char* primary_ip, char*, int, int) {
  const auto* t = static_cast<const Transfer*>(user);
  return t->req->allow_peer(primary_ip) ? CURL_PREREQFUNC_OK : CURL_PREREQFUNC_ABORT;
}

// Sets the method and what goes with it: a form, no body for HEAD, or the body.
std::expected<void, Error> set_method(CURL* c, const Request& req, curl_mime*& mime) {
  // Set for every method first; the GET and POST branches take it back, because curl would
  // otherwise repeat a custom method on every redirect it follows.
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  if (req.form) {
    // Handed out through `mime`: the caller owns the form and must keep it until the transfer is
    // over.
    mime = curl_mime_init(c);
    if (!mime) return std::unexpected(Error{Stage::Build, "failed to create the multipart form"});
    for (const auto& p : *req.form) {
      curl_mimepart* part = curl_mime_addpart(mime);
      curl_mime_name(part, p.name.c_str());
      // The explicit size keeps zero bytes in the data.
      curl_mime_data(part, p.data.data(), p.data.size());
      if (p.filename) curl_mime_filename(part, p.filename->c_str());
      if (p.type) curl_mime_type(part, p.type->c_str());
    }
    curl_easy_setopt(c, CURLOPT_MIMEPOST, mime);
    // Curl already posts a form, so only another method, such as PUT, keeps its custom name.
    if (req.method == "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, nullptr);
  } else if (req.method == "HEAD") {
    // Without this curl would wait for a body that the answer to a HEAD does not carry.
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else if (req.method == "POST") {
    // A plain POST, so that a followed 301/302/303 turns into a GET as browsers do.
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, nullptr);
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    const std::string& b = req.body ? *req.body : std::string();
    // The size must be set before COPYPOSTFIELDS: curl copies that many bytes, and without it
    // would stop at the first zero byte.
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(b.size()));
    curl_easy_setopt(c, CURLOPT_COPYPOSTFIELDS, b.c_str());
  } else if (req.method != "GET" && req.body) {
    // Any other method with a body: curl sends it as a POST body under the method's name.
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(req.body->size()));
    curl_easy_setopt(c, CURLOPT_COPYPOSTFIELDS, req.body->c_str());
  } else if (req.method == "GET") {
    // A body given with a GET is not sent.
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, nullptr);
  }
  return {};
}

void set_redirects(CURL* c, const Request& req) {
  if (req.redirects == Redirects::never) {
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    return;
  }
  bool https_only = req.redirects == Redirects::https_only ||
                    (req.redirects == Redirects::no_downgrade && req.url.starts_with("https://"));
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, https_only ? "https" : "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, kMaxRedirects);
}

// 5000 ms reads "5 s", while 1500 ms stays "1500 ms".
std::string duration_text(std::chrono::milliseconds d) {
  return d.count() % 1000 == 0 ? std::to_string(d.count() / 1000) + " s" : std::to_string(d.count()) + " ms";
}

// The order matters. An error text from on_data and a passed cap both surface as
// CURLE_WRITE_ERROR, which would read as `receive`; a slow transfer surfaces as
// CURLE_ABORTED_BY_CALLBACK, which would read as `refused_peer` when allow_peer is set.
Cause cause_of(CURLcode rc, const Transfer& t) {
  if (t.callback_error) return Cause::callback;
  if (t.too_large || rc == CURLE_FILESIZE_EXCEEDED) return Cause::too_large;
  if (rc == CURLE_OPERATION_TIMEDOUT || t.too_slow) return Cause::timeout;
  if (rc == CURLE_ABORTED_BY_CALLBACK && t.req->allow_peer) return Cause::refused_peer;
  if (rc == CURLE_RECV_ERROR || rc == CURLE_WRITE_ERROR || rc == CURLE_PARTIAL_FILE) return Cause::receive;
  return Cause::other;
}

}  // namespace

// The pointer leads into `headers` and is good only while this Head lives and the field stays in
// it.
const std::string* Head::header(std::string_view name) const {
  auto it = headers.find(core::text::ascii_lower(name));
  return it == headers.end() ? nullptr : &it->second;
}

std::expected<Reply, Error> send(const Request& req) {
  // Curl's global set-up runs once per process, whichever thread comes first. Its result is kept,
  // so after a failure every later call answers the same Build error.
  static std::once_flag init;
  static CURLcode init_rc = CURLE_OK;
  std::call_once(init, [] { init_rc = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (init_rc != CURLE_OK)
    return std::unexpected(Error{Stage::Build, std::string(curl_easy_strerror(init_rc))});
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return std::unexpected(Error{Stage::Build, "failed to create the HTTP client"});
  CURL* c = curl.get();
  char errbuf[CURL_ERROR_SIZE] = {0};
  Transfer t;
  t.req = &req;
  t.curl = c;
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  set_redirects(c, req);
  // Keeps curl from using signals for its time-outs, which would not work with transfers on
  // several threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  if (req.connect_timeout)
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(req.connect_timeout->count()));
  if (req.timeout) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(req.timeout->count()));
  if (req.max_body_bytes)
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(*req.max_body_bytes));
  if (req.block_bytes) curl_easy_setopt(c, CURLOPT_BUFFERSIZE, *req.block_bytes);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  if (req.on_progress || req.low_speed) {
    t.window_start = std::chrono::steady_clock::now();
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  }
  if (req.allow_peer) {
    curl_easy_setopt(c, CURLOPT_PREREQFUNCTION, check_peer);
    curl_easy_setopt(c, CURLOPT_PREREQDATA, &t);
  }
  curl_mime* raw_mime = nullptr;
  auto method = set_method(c, req, raw_mime);
  // Takes ownership before the error check, so the form is freed on every way out.
  std::unique_ptr<curl_mime, decltype(&curl_mime_free)> mime(raw_mime, curl_mime_free);
  if (!method) return std::unexpected(method.error());
  curl_slist* headers = nullptr;
  for (const auto& h : req.headers) headers = curl_slist_append(headers, h.c_str());
  std::string range;
  if (req.range) {
    range = "Range: " + *req.range;
    headers = curl_slist_append(headers, range.c_str());
  }
  // No "Expect: 100-continue" round trip for small bodies.
  headers = curl_slist_append(headers, "Expect:");
  std::string auth;
  if (req.bearer) {
    auth = "Authorization: Bearer " + *req.bearer;
    headers = curl_slist_append(headers, auth.c_str());
    // curl_slist_append made its own copy, so the local text can be overwritten before the
    // transfer starts.
    std::fill(auth.begin(), auth.end(), '\0');
  }
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  CURLcode rc = curl_easy_perform(c);
  curl_slist_free_all(headers);  // the copy holding the token goes with it
  // Stays 0 when no answer came; that is what separates Stage::Send from Stage::Read below.
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  if (rc != CURLE_OK && !t.reply.stopped) {
    Cause cause = cause_of(rc, t);
    std::string msg;
    if (cause == Cause::callback) {
      msg = *t.callback_error;
    } else if (t.too_slow) {
      msg = "the transfer was slower than " + std::to_string(req.low_speed->bytes_per_second) +
            " bytes a second for " + duration_text(req.low_speed->window);
    } else if (cause == Cause::too_large) {
      // max_body_bytes is set whenever this cause occurs, since both the count in on_body and
      // curl's own limit depend on it.
      msg = "the answer is larger than " + std::to_string(*req.max_body_bytes) + " bytes";
    } else {
      // Curl's detailed text is preferred; the buffer may be empty, and then the general text for
      // the code is used.
      msg = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
    }
    while (!msg.empty() && (msg.back() == '\n' || msg.back() == '\r')) msg.pop_back();
    return std::unexpected(Error{status ? Stage::Read : Stage::Send, msg, status, cause});
  }
  // An answer without a body still hands its head over.
  if (rc == CURLE_OK) deliver_head(&t);
  // Also reached after a callback asked to stop: the reply then holds what had been collected up
  // to that point.
  t.reply.status = status;
  t.reply.head.status = status;
  return std::move(t.reply);
}

core::ErrorCode error_code(const Error& error) {
  if (error.stage == Stage::Build) return core::ErrorCode::internal;
  if (error.cause == Cause::timeout) return core::ErrorCode::timeout;
  return core::ErrorCode::network;
}

core::ErrorCode status_error_code(long status) {
  return status == 401 ? core::ErrorCode::unauthorized : core::ErrorCode::network;
}

}  // namespace http
