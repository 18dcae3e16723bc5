#include "http_client.hpp"

#include "http/http.hpp"

namespace account {

std::expected<HttpReply, HttpError> http_send(const HttpRequest& req) {
  http::Request request;
  request.method = req.method;
  request.url = req.url;
  request.headers = req.headers;
  request.bearer = req.bearer;
  request.body = req.body;
  request.timeout = req.timeout;
  if (req.form) {
    request.form.emplace();
    for (const auto& p : *req.form) request.form->push_back({p.name, p.data, p.filename, p.type});
  }
  auto sent = http::send(request);
  if (request.bearer) std::fill(request.bearer->begin(), request.bearer->end(), '\0');
  if (!sent) {
    const auto& e = sent.error();
    HttpStage stage = e.stage == http::Stage::Build  ? HttpStage::Build
                      : e.stage == http::Stage::Send ? HttpStage::Send
                                                     : HttpStage::Read;
    return std::unexpected(HttpError{stage, e.message, e.status});
  }
  return HttpReply{sent->status, std::move(sent->body)};
}

std::string_view reason_phrase(long status) { return http::reason_phrase(status); }

}  // namespace account
