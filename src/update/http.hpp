#pragma once
// The updater's own small HTTP engine on libcurl: blocking GETs with an optional Range header,
// streamed in blocks, redirects followed (never from https down to http).
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace update {

struct HttpHead {
  long status = 0;
  std::map<std::string, std::string> headers;  // lower-case names; the last value of a repeated name
  const std::string* header(std::string_view name) const;
};

// What the body sink answers: keep reading, or stop here (not an error).
enum class Sink { Continue, Stop };

struct UpdateHttpClient {
  std::chrono::seconds total_timeout{600};
  std::chrono::seconds connect_timeout{10};
};

// "create update http client failed: <message>" when the library cannot be set up.
std::expected<UpdateHttpClient, std::string> update_http_client(long total_timeout_seconds);

struct GetRequest {
  std::string url;
  std::optional<std::string> range;  // the value after "Range: "
  // Redirects may lead only to https addresses (whatever the first address was).
  bool https_redirects_only = false;
  // Called once the final response's status and headers are known, before any body byte.
  std::function<Sink(const HttpHead&)> on_head;
  // Called for each block of the body (at most 65,536 bytes). An error text ends the transfer.
  std::function<std::expected<Sink, std::string>(const char* data, std::size_t n)> on_data;
};

struct GetOutcome {
  HttpHead head;
  // Set when the transfer broke off after the head (a read failure or a sink error).
  std::optional<std::string> body_error;
};

// Fails with the library's message when no answer arrived.
std::expected<GetOutcome, std::string> http_get(const UpdateHttpClient& client, const GetRequest& req);

// "404 Not Found": the code, a space and the standard reason phrase.
std::string status_text(long status);

// Whether the URL's host is a loopback name or address (localhost, 127.0.0.0/8, ::1).
bool is_loopback_url(std::string_view url);

}  // namespace update
