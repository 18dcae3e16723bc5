#pragma once
// One HTTP request over libcurl, for the modules that talk to services: http and https only,
// redirects never followed, no "Expect: 100-continue" round trip, an optional connect time-out
// and an optional overall one from connecting to the last byte of the body.
#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace http {

// One part of a multipart/form-data body; a part with a file name is sent as a file. The data
// is not copied: it must outlive the call.
struct FormPart {
  std::string name;
  std::string_view data;
  std::optional<std::string> filename;
  std::optional<std::string> type;
};

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<std::string> headers;  // "Name: value", sent in this order
  // Sent last as "Authorization: Bearer <token>"; the copies made for it are wiped after use.
  std::optional<std::string> bearer;
  std::optional<std::string> body;
  std::optional<std::vector<FormPart>> form;  // sent as the body instead of `body`
  std::optional<std::chrono::milliseconds> timeout;
  std::optional<std::chrono::milliseconds> connect_timeout;
  // Every header line of the reply as it arrives, status lines included.
  std::function<void(std::string_view line)> on_header;
};

struct Reply {
  long status = 0;
  std::string body;
};

enum class Stage { Build, Send, Read };
struct Error {
  Stage stage;
  std::string message;  // the client's description; never the request's headers or body
  long status = 0;      // the reply's status when a Read failure came after it
};

std::expected<Reply, Error> send(const Request& request);

// "Bad Request" for 400 and so on; empty for a code without a standard phrase.
std::string_view reason_phrase(long status);

}  // namespace http
