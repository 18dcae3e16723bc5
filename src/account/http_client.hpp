#pragma once
// The account module's HTTP requests: the shared client with the module's defaults (one overall
// time-out of 12 s unless set) and form parts that own their data.
#include <chrono>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "http/http.hpp"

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
  // The largest answer read: the services answer small JSON documents; a caller that fetches a
  // file sets its own.
  std::uint64_t max_body_bytes = std::uint64_t{16} << 20;
};

using HttpReply = http::Reply;
using HttpStage = http::Stage;
using HttpError = http::Error;

std::expected<HttpReply, HttpError> http_send(const HttpRequest& request);

// Whether an answer's status is a success (2xx).
bool ok_status(long status);

// An answer's body as JSON, or null when it is not JSON.
nlohmann::json parse_payload(const std::string& body);

using http::reason_phrase;

}  // namespace account
