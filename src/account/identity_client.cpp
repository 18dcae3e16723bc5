/*
 * Builds identity service addresses, sends one request per command and turns the reply into a
 * token, a payload or an error text. Each command checks its input first, then builds the
 * endpoint, then goes through send, which reports transport failures but leaves the status to the
 * command. Failed statuses are worded from the reply's own detail where it has one. The endpoint
 * is carried in two forms, the address requested and the text shown in logs and errors, because
 * the logout address may hold a token.
 */
#include "identity_client.hpp"

#include <iostream>

#include "core/bind.hpp"
#include "core/build_flavor.hpp"
#include "core/text.hpp"
#include "flavor.hpp"
#include "http_client.hpp"
#include "url.hpp"

namespace account {
namespace {

using core::CallContext;
using core::json;
using core::Result;
namespace cmd = core::cmd;

// Takes the first text found in this order: error.message, error itself as a string, the top-level
// message, the trimmed raw body. An error object without a string message does not end the search:
// {"error":{"code":7},"message":"busy"} gives "busy". A body that is not JSON arrives with a null
// payload and is used as it stands.
std::string detail_of(std::string_view body, const json& payload) {
  if (payload.is_object()) {
    auto e = payload.find("error");
    if (e != payload.end()) {
      if (e->is_object()) {
        auto m = e->find("message");
        if (m != e->end() && m->is_string()) return m->get<std::string>();
      }
      if (e->is_string()) return e->get<std::string>();
    }
    auto m = payload.find("message");
    if (m != payload.end() && m->is_string()) return m->get<std::string>();
  }
  return std::string(core::text::trim(body));
}

// The texts one command uses around its single request.
struct Words {
  std::string log;      // "[auth] <log> endpoint=..."
  std::string build;    // "build Gatewyn <build> client failed: "
  std::string request;  // "Gatewyn <request> request failed: "
  std::string read;     // "read Gatewyn <read> response failed: "
};

// An answer of any status, 4xx and 5xx included. The payload is null when the body is not JSON,
// and the raw body is kept for error texts.
struct Reply {
  long status;
  std::string body;
  json payload;
};

// Sends the request; `shown` is the endpoint as texts show it.
core::Expected<Reply> send(const Words& w, const Url& endpoint, const std::string& shown,
                           const std::string& method, std::optional<std::string> body,
                           std::optional<std::string> bearer) {
  // Logs `shown`, not endpoint.text(): for logout the two differ by the Google token in the query.
  std::cerr << "[auth] " << w.log << " endpoint=" << shown << "\n";
  HttpRequest req;
  req.method = method;
  req.url = endpoint.text();
  req.headers.push_back("Accept: application/json");
  // Must come before the move on the next line, since it asks whether there is a body; a GET
  // without one gets no Content-Type.
  if (body) req.headers.push_back("Content-Type: application/json");
  req.body = std::move(body);
  req.bearer = std::move(bearer);
  auto r = http_send(req);
  if (!r) {
    // The stage tells how far the request got, and each stage has its own wording. Only the send
    // failure names the endpoint, again as `shown`.
    switch (r.error().stage) {
      case HttpStage::Build:
        return core::fail(http::error_code(r.error()),
                          "build Gatewyn " + w.build + " client failed: " + r.error().message);
      case HttpStage::Send:
        return core::fail(http::error_code(r.error()),
                          "Gatewyn " + w.request + " request failed: " + r.error().message + " @ " + shown);
      case HttpStage::Read:
        return core::fail(http::error_code(r.error()),
                          "read Gatewyn " + w.read + " response failed: " + r.error().message);
    }
  }
  // The status is not judged here: a 500 comes back as a Reply, so every caller has to test
  // ok_status before it uses the payload.
  return Reply{r->status, r->body, parse_payload(r->body)};
}

core::Result token_or(const json& payload, const std::string& missing) {
  auto t = access_token_of(payload);
  // A token that is blank after trimming is treated like a missing one, so a command never reports
  // success with an empty token. The status was fine by then, yet the error carries the network
  // code.
  if (!t || t->empty()) return core::fail(core::ErrorCode::network, missing);
  return *t;
}

const Words kExchange{"exchange Gatewyn desktop code", "exchange", "desktop exchange", "desktop exchange"};
const Words kLocal{"Gatewyn local login", "local login", "local login", "local login"};
const Words kCompany{"Gatewyn company session", "company session", "company session", "company session"};
const Words kMe{"Gatewyn current user", "current user", "current user", "current user"};
const Words kLogout{"Gatewyn logout", "logout", "logout", "logout"};

}  // namespace

core::Expected<Url> gatewyn_endpoint(std::optional<std::string_view> base, std::string_view path) {
  std::string b(core::text::trim(base.value_or("")));
  if (b.empty()) b = core::build::identity_base_url();
  auto u = Url::parse(normalize_cloud_web_url(b));
  if (!u)
    return core::fail(core::ErrorCode::invalid_argument, "invalid Gatewyn auth base: " + u.error().message);
  u->set_path(path);
  // A query or fragment that came with the base must not travel on to the service's endpoint.
  u->clear_query_and_fragment();
  return *u;
}

core::Expected<Url> gatewyn_endpoint_from_path(std::optional<std::string_view> base,
                                               std::string_view path_text) {
  auto t = core::text::trim(path_text);
  // The leading slash is required, so a full address passed as the path is refused.
  if (t.empty() || t.front() != '/')
    return core::fail(core::ErrorCode::invalid_argument, "invalid Gatewyn path: " + std::string(t));
  auto q = t.find('?');
  // Without a "?" q is npos and substr returns the whole text. "/a?x=1" splits into "/a" and
  // "x=1"; "/a?" has an empty query, and none is set.
  std::string_view path = t.substr(0, q);
  std::string_view query = q == std::string_view::npos ? std::string_view() : t.substr(q + 1);
  auto u = gatewyn_endpoint(base, path);
  if (!u) return u;
  if (!core::text::trim(query).empty()) u->set_query(query);
  return u;
}

std::string gatewyn_error_from_payload(const Url& endpoint, long status, std::string_view body,
                                       const json& payload, std::string_view label) {
  std::string detail = detail_of(body, payload);
  // With status 503, the detail "busy" gives "busy (HTTP 503)" and an empty detail gives "HTTP
  // 503".
  std::string inner =
      detail.empty() ? "HTTP " + std::to_string(status) : detail + " (HTTP " + std::to_string(status) + ")";
  // The endpoint goes into the text in full, query included, so a caller must pass one whose query
  // may be shown.
  return "Gatewyn " + std::string(label) + " failed: " + inner + " @ " + endpoint.text();
}

std::optional<std::string> access_token_of(const json& payload) {
  const json* src = &payload;
  // Once "data" exists it alone is searched: if it is null or not an object the result is nothing,
  // even with a token beside it.
  if (payload.is_object() && payload.contains("data")) src = &payload["data"];
  if (!src->is_object()) return std::nullopt;
  auto a = src->find("access_token");
  // A non-string access_token falls through to accessToken, but an empty string is returned as it
  // is; token_or turns that into an error.
  if (a != src->end() && a->is_string()) return std::string(core::text::trim(a->get<std::string>()));
  auto b = src->find("accessToken");
  if (b != src->end() && b->is_string()) return std::string(core::text::trim(b->get<std::string>()));
  return std::nullopt;
}

core::Expected<std::string> bearer_token(std::string_view token) {
  return required_text(token, "Gatewyn auth token is empty");
}

void register_identity_commands(core::Dispatcher& d) {
  core::bind<cmd::ExchangeGatewynDesktopCode>(
      d, [](cmd::ExchangeGatewynDesktopCode in, const CallContext&) -> Result {
        HALVON_TRY(c, required_text(in.code, "Gatewyn desktop login code is empty"));
        auto ep = gatewyn_endpoint(in.gatewyn_auth_base, "/api/gatewyn/auth/desktop/exchange");
        if (!ep) return core::fail(ep.error());
        // invite_code is sent in every exchange, as "" when the page gave none or only blanks.
        json body = {{"code", c},
                     {"invite_code", std::string(core::text::trim(in.invite_code.value_or("")))}};
        auto r = send(kExchange, *ep, ep->text(), "POST", body.dump(), std::nullopt);
        if (!r) return core::fail(r.error());
        if (!ok_status(r->status)) {
          // This command words its own failure, with the reason phrase in place of "HTTP
          // <status>": for 404 the status part is "404 Not Found", put in brackets after the
          // detail or standing alone without one.
          std::string detail = detail_of(r->body, r->payload);
          auto phrase = reason_phrase(r->status);
          std::string status = std::to_string(r->status) + " " +
                               (phrase.empty() ? "<unknown status code>" : std::string(phrase));
          return core::fail(
              http::status_error_code(r->status),
              "Gatewyn desktop exchange failed: " + (detail.empty() ? status : detail + " (" + status + ")") +
                  " @ " + ep->text());
        }
        return token_or(r->payload,
                        "Gatewyn desktop exchange response did not include access_token @ " + ep->text());
      });

  core::bind<cmd::GatewynLocalLogin>(d, [](cmd::GatewynLocalLogin in, const CallContext&) -> Result {
    HALVON_TRY(user, required_text(in.username, "Gatewyn local login username is empty"));
    // A password is sent as typed: blanks around it may belong to it.
    if (in.password.empty())
      return core::fail(core::ErrorCode::invalid_argument, "Gatewyn local login password is empty");
    auto ep = gatewyn_endpoint(in.gatewyn_auth_base, "/api/gatewyn/auth/local/login");
    if (!ep) return core::fail(ep.error());
    json body = {{"login_context", "enterprise_member"}, {"password", in.password}, {"username", user}};
    auto r = send(kLocal, *ep, ep->text(), "POST", body.dump(), std::nullopt);
    if (!r) return core::fail(r.error());
    if (!ok_status(r->status))
      return core::fail(
          http::status_error_code(r->status),
          gatewyn_error_from_payload(*ep, r->status, r->body, r->payload, "local login request"));
    return token_or(r->payload, "Gatewyn local login response did not include access_token @ " + ep->text());
  });

  core::bind<cmd::GatewynCompanySessionMutation>(
      d, [](cmd::GatewynCompanySessionMutation in, const CallContext&) -> Result {
        HALVON_TRY(t, bearer_token(in.token));
        std::string p(core::text::trim(in.path));
        // The path comes from the page, and the bearer token is sent to it, so only these two are
        // accepted. The comparison is exact after trimming: a trailing slash or a query is refused
        // before any request is made.
        if (p != "/api/gatewyn/auth/company/invite/accept" && p != "/api/gatewyn/auth/company/switch")
          return core::fail(core::ErrorCode::invalid_argument,
                            "unsupported Gatewyn company session path: " + p);
        auto ep = gatewyn_endpoint(in.gatewyn_auth_base, p);
        if (!ep) return core::fail(ep.error());
        // The page's JSON body is passed on unchanged; its content is left to the service to
        // check.
        auto r = send(kCompany, *ep, ep->text(), "POST", in.body.dump(), t);
        if (!r) return core::fail(r.error());
        if (!ok_status(r->status))
          return core::fail(
              http::status_error_code(r->status),
              gatewyn_error_from_payload(*ep, r->status, r->body, r->payload, "company session request"));
        return token_or(r->payload,
                        "Gatewyn company session response did not include access_token @ " + ep->text());
      });

  core::bind<cmd::GatewynCurrentUser>(d, [](cmd::GatewynCurrentUser in, const CallContext&) -> Result {
    HALVON_TRY(t, bearer_token(in.token));
    auto ep = gatewyn_endpoint(in.gatewyn_auth_base, "/api/gatewyn/auth/me");
    if (!ep) return core::fail(ep.error());
    auto r = send(kMe, *ep, ep->text(), "GET", std::nullopt, t);
    if (!r) return core::fail(r.error());
    if (!ok_status(r->status))
      return core::fail(
          http::status_error_code(r->status),
          gatewyn_error_from_payload(*ep, r->status, r->body, r->payload, "current user request"));
    // The payload goes to the page as received, without a check of its shape; a 2xx answer that is
    // not JSON therefore becomes null.
    return r->payload;
  });

  core::bind<cmd::GatewynLogout>(d, [](cmd::GatewynLogout in, const CallContext&) -> Result {
    // Without a token there is no session to end, which is not a failure.
    auto t = non_empty_string(in.token);
    // Returns before an endpoint is built, so a bad base address does not matter here and a Google
    // token passed along is not sent.
    if (!t) return json::object();
    auto ep = gatewyn_endpoint(in.gatewyn_auth_base, "/api/gatewyn/auth/logout");
    if (!ep) return core::fail(ep.error());
    std::string shown = ep->text();  // before the Google token goes into the query
    // A blank or absent Google token leaves the address without gtoken.
    if (auto g = non_empty_string(in.google_access_token.value_or(""))) ep->append_query("gtoken", *g);
    // From here on *ep may hold the Google token: it is the address requested, while `shown` is
    // what the log line and the send error print.
    auto r = send(kLogout, *ep, shown, "GET", std::nullopt, *t);
    if (!r) return core::fail(r.error());
    // A 401 means the service no longer accepts this token, so the session counts as ended and the
    // page gets the same empty object as without a token.
    if (r->status == 401) return json::object();
    if (!ok_status(r->status)) {
      // The error text prints the endpoint it is given, so it gets one rebuilt from `shown`,
      // without gtoken, rather than *ep.
      auto plain = Url::parse(shown);
      return core::fail(http::status_error_code(r->status),
                        gatewyn_error_from_payload(*plain, r->status, r->body, r->payload, "logout request"));
    }
    return r->payload;
  });
}

}  // namespace account
