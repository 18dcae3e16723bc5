/*
 * Copies a request into the shared client's form, sends it, and offers helpers that judge the
 * status and parse the body of the reply.
 */
#include "http_client.hpp"

#include <algorithm>

namespace account {

std::expected<HttpReply, HttpError> http_send(const HttpRequest& req) {
  http::Request request;
  request.method = req.method;
  request.url = req.url;
  request.headers = req.headers;
  request.bearer = req.bearer;
  request.body = req.body;
  request.timeout = req.timeout;
  request.max_body_bytes = req.max_body_bytes;
  if (req.form) {
    request.form.emplace();
    for (const auto& p : *req.form) request.form->push_back({p.name, p.data, p.filename, p.type});
  }
  auto sent = http::send(request);
  // The token copy made for this call is overwritten whether the send succeeded or failed.
  if (request.bearer) std::fill(request.bearer->begin(), request.bearer->end(), '\0');
  return sent;
}

bool ok_status(long status) { return status >= 200 && status <= 299; }

nlohmann::json parse_payload(const std::string& body) {
  auto j = nlohmann::json::parse(body, nullptr, false);
  // Parsing runs without exceptions, so callers test the payload's type instead of catching.
  return j.is_discarded() ? nlohmann::json(nullptr) : j;
}

}  // namespace account
