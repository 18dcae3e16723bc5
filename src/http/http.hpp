#pragma once
// The one HTTP client over libcurl, for every module that talks to a service: http and https
// only, redirects not followed unless asked for, no "Expect: 100-continue" round trip, an optional
// connect time-out and an optional overall one from connecting to the last byte of the body, and
// a cap on the answer's size. A request may ask for a byte range and may stream the body to a
// callback instead of collecting it.
//
// `send` blocks the calling thread until the exchange ends; it is safe to call from any number of
// threads at once (each call owns its own transfer).
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace http {

// One part of a multipart/form-data body; a part with a file name is sent as a file. The data
// is not copied: it must outlive the call.
struct FormPart {
  std::string name;
  std::string_view data;
  std::optional<std::string> filename;
  std::optional<std::string> type;
};

// The final answer's status and header fields, known before the first byte of its body.
struct Head {
  long status = 0;
  std::map<std::string, std::string> headers;  // lower-case names; the last value of a repeated name
  const std::string* header(std::string_view name) const;
};

// What a streaming callback answers: keep reading, or stop here (not an error).
enum class Flow { Continue, Stop };

enum class Redirects {
  never,         // a 3xx answer is the answer
  any,           // followed to http or https addresses (at most 10)
  no_downgrade,  // followed, but an https address never leads to plain http
  https_only,    // followed only to https addresses, whatever the first address was
};

// Large enough for any JSON answer or picture a service sends; a caller that streams a big
// download to a file passes its own cap or none.
inline constexpr std::uint64_t kDefaultMaxBodyBytes = 64ull * 1024 * 1024;

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<std::string> headers;  // "Name: value", sent in this order
  // Sent last as "Authorization: Bearer <token>"; the copies made for it are wiped after use.
  std::optional<std::string> bearer;
  std::optional<std::string> body;
  std::optional<std::vector<FormPart>> form;  // sent as the body instead of `body`
  std::optional<std::string> range;           // sent as "Range: <value>"
  std::optional<std::chrono::milliseconds> timeout;
  std::optional<std::chrono::milliseconds> connect_timeout;
  // Ends an exchange whose answer trickles: fewer than `bytes_per_second` of its body over any
  // `window` once its first header line came. Measured only from then on, so a server that takes
  // its time before it answers is left to `timeout`.
  struct LowSpeed {
    std::uint64_t bytes_per_second = 0;
    std::chrono::milliseconds window{0};
  };
  std::optional<LowSpeed> low_speed;
  Redirects redirects = Redirects::never;
  // The most body bytes accepted (collected or streamed); nullopt for no cap.
  std::optional<std::uint64_t> max_body_bytes = kDefaultMaxBodyBytes;
  // The most bytes handed to `on_data` at once; the library's default when unset.
  std::optional<long> block_bytes;
  // Every header line of the reply as it arrives, status lines included.
  std::function<void(std::string_view line)> on_header;
  // Called once the final answer's head is known, before any body byte (or after the exchange
  // when the answer has no body).
  std::function<Flow(const Head&)> on_head;
  // When set, the body is streamed here block by block and not collected in `Reply::body`. An
  // error text ends the exchange with that text as the error's message.
  std::function<std::expected<Flow, std::string>(std::string_view block)> on_data;
  // Bytes received so far and the whole body's size when the answer announced it.
  std::function<void(std::uint64_t received, std::optional<std::uint64_t> total)> on_progress;
  // Asked with the numeric address about to be used, before anything is sent; false refuses it.
  std::function<bool(std::string_view ip)> allow_peer;
};

struct Reply {
  long status = 0;
  std::string body;  // empty when the body was streamed
  Head head;
  bool stopped = false;  // a callback asked to stop early
};

enum class Stage { Build, Send, Read };
// What went wrong, for callers that word or code their errors by it.
enum class Cause {
  other,
  timeout,       // the connect or overall time-out passed, or the bytes came slower than `low_speed`
  too_large,     // the body passed `max_body_bytes`
  receive,       // the connection failed while the body was arriving
  callback,      // `on_data` answered an error text
  refused_peer,  // `allow_peer` refused the address
};
struct Error {
  Stage stage;
  std::string message;  // the client's description; never the request's headers or body
  long status = 0;      // the reply's status when a Read failure came after it
  Cause cause = Cause::other;
};

std::expected<Reply, Error> send(const Request& request);

// The code a failed exchange answers: `timeout` for a time-out, `internal` when the request
// could not be built, `network` otherwise.
core::ErrorCode error_code(const Error& error);
// The code an error status answers: `unauthorized` for 401, `network` for any other.
core::ErrorCode status_error_code(long status);

// "Bad Request" for 400 and so on; empty for a code without a standard phrase.
std::string_view reason_phrase(long status);

}  // namespace http
