#pragma once
// The updater's GETs on the shared client: blocking, with an optional Range header, streamed in
// blocks, redirects followed (never from https down to http), no cap on the size.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "http/http.hpp"

namespace update {

using HttpHead = http::Head;
// What the body sink answers: keep reading, or stop here (not an error).
using Sink = http::Flow;

struct UpdateHttpClient {
  std::chrono::seconds total_timeout{600};
  std::chrono::seconds connect_timeout{10};
};

core::Expected<UpdateHttpClient> update_http_client(long total_timeout_seconds);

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

// Fails with the library's message (code `timeout` or `network`) when no answer arrived.
core::Expected<GetOutcome> http_get(const UpdateHttpClient& client, const GetRequest& req);

// "404 Not Found": the code, a space and the standard reason phrase.
std::string status_text(long status);

// Whether the URL's host is a loopback name or address (localhost, 127.0.0.0/8, ::1).
bool is_loopback_url(std::string_view url);

}  // namespace update
