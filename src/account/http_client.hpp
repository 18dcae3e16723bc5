#pragma once
// One HTTP request over libcurl, http and https only, redirects not followed, one overall
// time-out from connecting to the last byte of the body.
#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace account {

// One part of a multipart/form-data body; a part with a file name is sent as a file.
struct HttpFormPart {
  std::string name;
  std::string data;
  std::optional<std::string> filename;
  std::optional<std::string> type;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  std::optional<std::string> bearer;
  std::optional<std::string> body;
  // A multipart form sent as the body instead of `body`.
  std::optional<std::vector<HttpFormPart>> form;
  std::chrono::milliseconds timeout{12'000};
};

struct HttpReply {
  long status = 0;
  std::string body;
};

enum class HttpStage { Build, Send, Read };
struct HttpError {
  HttpStage stage;
  std::string message;  // the client's description; never the request's headers or body
  long status = 0;      // the reply's status when a Read failure came after it
};

std::expected<HttpReply, HttpError> http_send(const HttpRequest& request);

// "Bad Request" for 400 and so on; empty for a code without a standard phrase.
std::string_view reason_phrase(long status);

}  // namespace account
