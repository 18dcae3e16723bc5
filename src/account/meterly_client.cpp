/*
 * Carries out the page's Meterly commands, each as one HTTP request whose reply becomes JSON or a
 * failure with an error code. A handler checks its inputs, builds the endpoint and the request,
 * and in most cases passes them through send and answer, which end in read_meterly_answer.
 * Template paths chosen by the page must pass is_meterly_template_path before an endpoint is built
 * from them, and headers it supplies are filtered against a fixed list. The template download
 * reads its reply itself, because a success there is raw bytes. No state is kept between commands.
 */
#include "meterly_client.hpp"

#include <array>
#include <iostream>
#include <vector>

#include "core/bind.hpp"
#include "core/text.hpp"
#include "flavor.hpp"
#include "identity_client.hpp"
#include "url.hpp"

namespace account {
namespace {

using core::CallContext;
using core::json;
using core::Result;
namespace cmd = core::cmd;
using Headers = std::optional<std::map<std::string, std::string>>;

// The last entry ends in a slash, so only paths below it are admitted; the first two also admit
// the bare path.
constexpr std::array<std::string_view, 3> kTemplatePrefixes = {
    "/api/meterly/templates", "/api/meterly/template-requests", "/api/meterly/template-assets/"};

// Names are lower-cased before the comparison, so entries here must be lower case to match at all.
constexpr std::array<std::string_view, 7> kIdentityHeaders = {
    "x-gatewyn-email",      "x-gatewyn-user-id",     "x-gatewyn-username",        "x-gatewyn-nickname",
    "x-gatewyn-company-id", "x-gatewyn-permissions", "x-gatewyn-current-team-ids"};

constexpr std::string_view kNoCompany = "Meterly company id is empty";

// For JSON calls; the two longer limits below are for requests that carry file contents.
constexpr std::chrono::milliseconds kTimeout{12'000};
constexpr std::chrono::milliseconds kBytesTimeout{20'000};
constexpr std::chrono::milliseconds kUploadTimeout{300'000};

// By whole segments: "/api/meterly/templates" admits "/api/meterly/templates/x" and
// "/api/meterly/templates?q", never "/api/meterly/templatesX".
bool has_template_prefix(std::string_view p) {
  for (auto prefix : kTemplatePrefixes) {
    if (!p.starts_with(prefix)) continue;
    // A prefix that ends in a slash already stops at a segment boundary, so anything may follow
    // it.
    if (prefix.ends_with('/') || p.size() == prefix.size()) return true;
    // In range, because a path of the same length as the prefix has returned above.
    char next = p[prefix.size()];
    if (next == '/' || next == '?') return true;
  }
  return false;
}

// One round of percent-decoding; a malformed escape stays as written.
std::string percent_decode(std::string_view s) { return *core::text::percent_decode(s); }

// Resolves "." and ".." segments the way a server does; nullopt when ".." climbs above the root.
std::optional<std::string> resolve_dots(std::string_view path) {
  // Works as a stack of segments: "/a/b/../c" pushes a and b, pops b, pushes c and gives "/a/c".
  std::vector<std::string_view> out;
  // Skips the leading slash, so the path must begin with one; the prefix check in the caller sees
  // to that.
  std::size_t start = 1;
  // Remembers that the last segment was a dot segment, which names a directory: "/a/b/.." has to
  // become "/a/", not "/a".
  bool trailing = false;
  // The equal case lets a final slash yield one empty segment, so "/a/" comes out as "/a/". Empty
  // segments in the middle are kept as well.
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view seg = path.substr(start, end - start);
    trailing = false;
    if (seg == ".") {
      trailing = true;
    } else if (seg == "..") {
      // Nothing is left to remove, so the path would leave the root.
      if (out.empty()) return std::nullopt;
      out.pop_back();
      trailing = true;
    } else {
      out.push_back(seg);
    }
    start = end + 1;
  }
  std::string r;
  for (auto s : out) r += "/" + std::string(s);
  // A path such as "/." leaves no segments and becomes "/".
  if (r.empty() || trailing) r += "/";
  return r;
}

std::string trimmed(std::string_view s) { return std::string(core::text::trim(s)); }

// The texts one command uses around its single request.
struct RequestTexts {
  // Message openings for the three stages at which a request can fail; the cause is appended
  // directly, so each ends in a colon and a space.
  std::string build, request, read;
};

// Passes a reply through whatever its status; only transport failures become errors here, worded
// by the stage they reached. A refused request also names its address.
core::Expected<HttpReply> send(const RequestTexts& w, const HttpRequest& req) {
  auto r = http_send(req);
  if (r) return *r;
  auto code = http::error_code(r.error());
  switch (r.error().stage) {
    case HttpStage::Build:
      return core::fail(code, w.build + r.error().message);
    case HttpStage::Send:
      return core::fail(code, w.request + r.error().message + " @ " + req.url);
    // Leaves the switch for the shared return below, which gives the function a result on every
    // path.
    case HttpStage::Read:
      break;
  }
  return core::fail(code, w.read + r.error().message);
}

// Also the starting point for commands that are not GET: they take the Accept header, token and
// timeout from here and then replace the method. With no bearer the request carries no sign-in.
HttpRequest get_json(const Url& ep, std::optional<std::string> bearer, std::chrono::milliseconds timeout) {
  HttpRequest req;
  req.method = "GET";
  req.url = ep.text();
  req.headers.push_back("Accept: application/json");
  req.bearer = std::move(bearer);
  req.timeout = timeout;
  return req;
}

// Takes send's result as it is, so a transport failure keeps its code and text and the body is
// read only when there is one.
core::Result answer(core::Expected<HttpReply> r, const Url& ep, std::string_view label, bool unwrap) {
  if (!r) return core::fail(r.error());
  auto v = read_meterly_answer(r->status, r->body, ep, label, unwrap);
  if (!v) return core::fail(v.error());
  return *v;
}

const RequestTexts kSummary{"build Meterly summary client failed: ", "Meterly summary request failed: ",
                            "read Meterly summary response failed: "};
const RequestTexts kPeriods{
    "build Meterly member usage periods client failed: ", "Meterly member usage periods request failed: ",
    "read Meterly member usage periods response failed: "};
const RequestTexts kMarketplace{
    "build Meterly template marketplace client failed: ", "Meterly template marketplace request failed: ",
    "read Meterly template marketplace response failed: "};
const RequestTexts kTemplate{"build Meterly template client failed: ", "Meterly template request failed: ",
                             "read Meterly template response failed: "};
const RequestTexts kBytes{
    "build Meterly template bytes client failed: ", "Meterly template bytes request failed: ",
    "read Meterly template bytes response failed: "};
const RequestTexts kUpload{
    "build Meterly template asset upload client failed: ", "Meterly template asset upload request failed: ",
    "read Meterly template asset upload response failed: "};
const RequestTexts kApiKey{"build Meterly enterprise user API key client failed: ",
                           "Meterly enterprise user API key request failed: ",
                           "read Meterly enterprise user API key response failed: "};

// A MIME type curl may write into a part header: printable ASCII, "type/subtype", no line breaks.
bool valid_mime_type(std::string_view t) {
  // "image/png" passes, while "png", "/png" and "image/" lack one of the two halves. Spaces are
  // allowed below, so "text/plain; charset=utf-8" passes too.
  auto slash = t.find('/');
  if (slash == 0 || slash == std::string_view::npos || slash + 1 == t.size()) return false;
  for (unsigned char c : t)
    if (c < 0x20 || c >= 0x7f || c == '"') return false;
  return true;
}

}  // namespace

// Judges the path as written, then again as a server might read it after decoding and resolving
// dots. Both readings must lie under a template prefix.
bool is_meterly_template_path(std::string_view path) {
  std::string_view p = core::text::trim(path);
  if (!has_template_prefix(p)) return false;
  // The query does not choose the route, so it is left out of the decoding. Without a '?' the
  // whole text is taken.
  std::string_view path_part = p.substr(0, p.find('?'));
  // Decode until nothing changes, so a doubly encoded "%252e" is judged as the "." it may become.
  std::string decoded(path_part);
  // "%25252e" becomes "%252e", "%2e" and then "." in three rounds, and the fourth finds no change
  // and stops.
  for (int round = 0; round < 4; ++round) {
    std::string next = percent_decode(decoded);
    if (next == decoded) break;
    decoded = std::move(next);
  }
  // A path that would still change after four rounds is refused, since its final meaning is not
  // known. A stray '%' that decodes to itself is let through to the checks below.
  if (decoded.find('%') != std::string::npos && percent_decode(decoded) != decoded) return false;
  // Looks at the decoded text, so "%5c" is caught as a backslash, which some servers read as a
  // slash. A '#' would begin a fragment and cut the path short.
  for (unsigned char c : decoded)
    if (c < 0x20 || c == 0x7f || c == '\\' || c == '#') return false;
  auto resolved = resolve_dots(decoded);
  // The second prefix check catches climbs: "/api/meterly/templates/../users" passes the first one
  // but resolves to "/api/meterly/users".
  if (!resolved || !has_template_prefix(*resolved)) return false;
  // "/api/meterly/templates/.." resolves to "/api/meterly/" and fails above; "/api/meterly/templates/."
  // resolves to a path still under the prefix, which is harmless.
  return true;
}

// Copies only the listed identity headers; others are dropped without an error, so the request
// still goes out.
void apply_gatewyn_meterly_template_headers(HttpRequest& request, const Headers& headers) {
  if (!headers) return;
  for (const auto& [k, v] : *headers) {
    std::string name = core::text::ascii_lower(core::text::trim(k));
    std::string value = trimmed(v);
    // An empty value is left out instead of being sent as a blank identity.
    if (name.empty() || value.empty()) continue;
    bool admitted = false;
    // Whole names are compared, so a longer name that merely begins like a listed one is not
    // admitted.
    for (auto h : kIdentityHeaders) admitted = admitted || name == h;
    if (!admitted) continue;
    // A line break inside a value would start a header of the caller's choosing.
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) continue;
    request.headers.push_back(name + ": " + value);  // NOLINT(performance-inefficient-string-concatenation)
  }
}

core::Expected<json> read_meterly_answer(long status, const std::string& body, const Url& endpoint,
                                         std::string_view label, bool unwrap_data) {
  // Parsed before the status is looked at, because the error message is drawn from the payload
  // too.
  json payload = parse_payload(body);
  if (ok_status(status)) {
    // With unwrapping on, {"data":[1]} yields [1]. An answer that is no object or has no "data" is
    // returned whole.
    if (unwrap_data && payload.is_object() && payload.contains("data")) return payload["data"];
    return payload;
  }
  // The code comes from the HTTP status, while the text is built from whatever the server said in
  // its body.
  return core::fail(http::status_error_code(status),
                    gatewyn_error_from_payload(endpoint, status, body, payload, label));
}

// Admits only the token characters HTTP allows in a method, so a space or line break cannot split
// the request line. Case is kept; callers convert it themselves.
core::Expected<std::string> parse_http_method(std::string_view method) {
  static constexpr std::string_view kTchar = "!#$%&'*+-.^_`|~";
  if (method.empty()) return core::fail(core::ErrorCode::invalid_argument, "invalid HTTP method");
  for (char c : method) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              kTchar.find(c) != std::string_view::npos;
    if (!ok) return core::fail(core::ErrorCode::invalid_argument, "invalid HTTP method");
  }
  return std::string(method);
}

namespace {

Result meterly_summary(cmd::GatewynMeterlySummary in, const CallContext&) {
  HALVON_TRY(t, bearer_token(in.token));
  HALVON_TRY(c, required_text(in.company_id, kNoCompany));
  auto ep = gatewyn_endpoint(in.gatewyn_auth_base, "/api/meterly/usage/summary");
  if (!ep) return core::fail(ep.error());
  ep->append_query("company_id", c);
  // A blank user id is left out, so the request then names the company alone.
  if (auto u = non_empty_string(in.user_id.value_or(""))) ep->append_query("user_id", *u);
  std::cerr << "[auth] Meterly summary endpoint=" << ep->text() << "\n";
  return answer(send(kSummary, get_json(*ep, t, kTimeout)), *ep, "Meterly summary request", false);
}

Result meterly_member_usage_periods(cmd::GatewynMeterlyMemberUsagePeriods in, const CallContext&) {
  HALVON_TRY(t, bearer_token(in.token));
  HALVON_TRY(c, required_text(in.company_id, kNoCompany));
  // Required here, unlike the optional user id of the summary.
  HALVON_TRY(m, required_text(in.member_id, "Meterly member id is empty"));
  auto ep = gatewyn_endpoint(in.gatewyn_auth_base, "/api/meterly/enterprise/member-usage-periods");
  if (!ep) return core::fail(ep.error());
  // This endpoint takes the company id under the name org_id, where the summary uses company_id.
  ep->append_query("org_id", c);
  ep->append_query("member_ids", m);
  // A limit that is absent, zero or negative is not sent.
  if (auto limit = in.default_monthly_limit; limit && *limit >= 1)
    ep->append_query("default_monthly_limit", std::to_string(*limit));
  std::cerr << "[auth] Meterly member usage periods endpoint=" << ep->text() << "\n";
  return answer(send(kPeriods, get_json(*ep, t, kTimeout)), *ep, "Meterly member usage periods request",
                false);
}

Result meterly_template_marketplace(cmd::GatewynMeterlyTemplateMarketplace in, const CallContext&) {
  auto ep = gatewyn_endpoint(in.gatewyn_auth_base, "/api/meterly/templates/marketplace.json");
  if (!ep) return core::fail(ep.error());
  std::cerr << "[auth] Meterly template marketplace endpoint=" << ep->text() << "\n";
  // Sent without a bearer token, so the marketplace can be asked for before anyone has signed in.
  return answer(send(kMarketplace, get_json(*ep, std::nullopt, kTimeout)), *ep,
                "Meterly template marketplace request", false);
}

Result meterly_template_json(cmd::GatewynMeterlyTemplateJson in, const CallContext&) {
  HALVON_TRY(t, bearer_token(in.token));
  // Trimmed once and used for both the check and the endpoint, so the path that was judged is the
  // one requested.
  std::string p = trimmed(in.path);
  if (!is_meterly_template_path(p))
    return core::fail(core::ErrorCode::invalid_argument, "unsupported Meterly template path: " + p);
  // Upper-cased by hand for ASCII letters only: "patch" becomes "PATCH", and "get" is recognised
  // by the GET test below.
  std::string upper = trimmed(in.method);
  for (char& ch : upper)
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  auto m = parse_http_method(upper);
  if (!m)
    return core::fail(core::ErrorCode::invalid_argument,
                      "invalid Meterly template request method: " + m.error().message);
  auto ep = gatewyn_endpoint_from_path(in.gatewyn_auth_base, p);
  if (!ep) return core::fail(ep.error());
  std::cerr << "[auth] Meterly template json endpoint=" << ep->text() << " method=" << *m << "\n";
  HttpRequest req = get_json(*ep, t, kTimeout);
  req.method = *m;
  apply_gatewyn_meterly_template_headers(req, in.headers);
  // A body given with GET is dropped, and so is its content type.
  if (in.body && *m != "GET") {
    req.headers.push_back("Content-Type: application/json");
    req.body = in.body->dump();
  }
  // This answer is unwrapped, so the page gets the template data without its envelope.
  return answer(send(kTemplate, req), *ep, "Meterly template request", true);
}

Result meterly_template_bytes(cmd::GatewynMeterlyTemplateBytes in, const CallContext&) {
  HALVON_TRY(t, bearer_token(in.token));
  std::string p = trimmed(in.path);
  if (!is_meterly_template_path(p))
    return core::fail(core::ErrorCode::invalid_argument, "unsupported Meterly template bytes path: " + p);
  auto ep = gatewyn_endpoint_from_path(in.gatewyn_auth_base, p);
  if (!ep) return core::fail(ep.error());
  std::cerr << "[auth] Meterly template bytes endpoint=" << ep->text() << "\n";
  HttpRequest req;
  req.method = "GET";
  req.url = ep->text();
  req.headers.push_back("Accept:");  // no Accept header at all, not even the client's default
  req.bearer = t;
  req.timeout = kBytesTimeout;
  req.max_body_bytes = http::kDefaultMaxBodyBytes;  // a template's file, not a JSON answer
  apply_gatewyn_meterly_template_headers(req, in.headers);
  // Calls http_send directly because the read failure below needs the HTTP status, which send does
  // not pass on.
  auto r = http_send(req);
  if (!r) {
    switch (r.error().stage) {
      case HttpStage::Build:
        return core::fail(http::error_code(r.error()), kBytes.build + r.error().message);
      case HttpStage::Send:
        return core::fail(http::error_code(r.error()), kBytes.request + r.error().message + " @ " + req.url);
      case HttpStage::Read:
        break;
    }
    // The status had already arrived when reading broke off, so it tells whether the template's
    // bytes or an error answer was being read.
    if (ok_status(r.error().status))
      return core::fail(http::error_code(r.error()), kBytes.read + r.error().message);
    return core::fail(http::error_code(r.error()),
                      "read Meterly template bytes error response failed: " + r.error().message);
  }
  // An error body is parsed like the other commands' answers, so its message reaches the page in
  // the same form.
  if (!ok_status(r->status))
    return core::fail(http::status_error_code(r->status),
                      gatewyn_error_from_payload(*ep, r->status, r->body, parse_payload(r->body),
                                                 "Meterly template bytes request"));
  // Built as the answer type itself: a template's bytes are never copied into a second tree.
  core::Json out = core::Json::array();
  // Reaches the array inside the JSON value to reserve its full size, so a large file does not
  // make it grow again and again.
  out.get_ref<core::Json::array_t&>().reserve(r->body.size());
  // The unsigned type matters: byte 0xFF has to become 255, where a signed char would give -1.
  for (unsigned char c : r->body) out.push_back(static_cast<int>(c));
  return out;
}

Result meterly_template_asset_upload(cmd::GatewynMeterlyTemplateAssetUpload in, const CallContext&) {
  HALVON_TRY(t, bearer_token(in.token));
  HALVON_TRY(id, required_text(in.template_id, "Meterly template asset upload requires template_id"));
  // The id is one path segment; "." or ".." would name another route.
  if (id == "." || id == "..")
    return core::fail(core::ErrorCode::invalid_argument,
                      "Meterly template asset upload refuses template_id " + id);
  HALVON_TRY(n, required_text(in.name, "Meterly template asset upload requires file name"));
  auto ep = gatewyn_endpoint_from_path(in.gatewyn_auth_base,
                                       "/api/meterly/templates/" + core::text::form_encode(id) + "/assets");
  if (!ep) return core::fail(ep.error());
  std::cerr << "[auth] Meterly template asset upload endpoint=" << ep->text() << " template_id=" << id
            << " name=" << n << "\n";
  std::string desc = trimmed(in.description.value_or(""));
  std::string mime = trimmed(in.mime_type.value_or(""));
  // The file part needs some type, so a missing one gets the generic binary type; the separate
  // mime_type field below is sent only when the page gave one.
  std::string file_type = mime.empty() ? "application/octet-stream" : mime;
  // Checked before the request is built, since this text ends up in a part header.
  if (!valid_mime_type(file_type))
    return core::fail(core::ErrorCode::invalid_argument,
                      "set Meterly template asset MIME failed: invalid MIME type " + file_type);
  HttpRequest req;
  req.method = "POST";
  req.url = ep->text();
  req.bearer = t;
  req.timeout = kUploadTimeout;
  req.headers.push_back("Accept:");
  std::vector<HttpFormPart> form;
  // Only this part has a file name and a type; the ones after it are plain text fields.
  form.push_back({"file", std::string(in.bytes.begin(), in.bytes.end()), n, file_type});
  form.push_back({"name", n, std::nullopt, std::nullopt});
  // Blank optional fields are left out of the form altogether.
  if (!desc.empty()) form.push_back({"description", desc, std::nullopt, std::nullopt});
  if (!mime.empty()) form.push_back({"mime_type", mime, std::nullopt, std::nullopt});
  req.form = std::move(form);
  apply_gatewyn_meterly_template_headers(req, in.headers);
  return answer(send(kUpload, req), *ep, "Meterly template asset upload request", true);
}

// Missing texts are sent as "" and a missing limit as 0, so the body has the same seven members
// each time. Texts pass through json's dump for their quotes and escapes: a"b is written as
// "a\"b".
Result meterly_company_api_key_ensure(cmd::GatewynMeterlyCompanyApiKeyEnsure in, const CallContext&) {
  HALVON_TRY(t, bearer_token(in.token));
  HALVON_TRY(c, required_text(in.company_id, kNoCompany));
  HALVON_TRY(u, required_text(in.enterprise_user_id, "Meterly enterprise user id is empty"));
  auto ep = gatewyn_endpoint(in.gatewyn_auth_base, "/api/meterly/enterprise/users/api-key/ensure");
  if (!ep) return core::fail(ep.error());
  std::cerr << "[auth] Meterly enterprise user api key ensure endpoint=" << ep->text() << "\n";
  // Written member by member so the order on the wire is the documented one.
  std::string body = "{\"company_id\":" + json(c).dump() +
                     ",\"company_name\":" + json(trimmed(in.company_name.value_or(""))).dump() +
                     ",\"enterprise_code\":" + json(trimmed(in.enterprise_code.value_or(""))).dump() +
                     ",\"enterprise_user_id\":" + json(u).dump() + ",\"enterprise_user_name\":" +
                     json(trimmed(in.enterprise_user_name.value_or(""))).dump() +
                     ",\"monthly_limit\":" + std::to_string(in.monthly_limit.value_or(0)) +
                     ",\"period_key\":" + json(trimmed(in.period_key.value_or(""))).dump() + "}";
  // Reused for its Accept header, token and timeout; the method and body are set over it.
  HttpRequest req = get_json(*ep, t, kTimeout);
  req.method = "POST";
  req.headers.push_back("Content-Type: application/json");
  req.body = std::move(body);
  return answer(send(kApiKey, req), *ep, "Meterly enterprise user API key request", false);
}

}  // namespace

// A handler can be reached through the dispatcher only once it is bound here, and its parameter
// type must be the command it is bound to.
void register_meterly_commands(core::Dispatcher& d) {
  core::bind<cmd::GatewynMeterlySummary>(d, meterly_summary);
  core::bind<cmd::GatewynMeterlyMemberUsagePeriods>(d, meterly_member_usage_periods);
  core::bind<cmd::GatewynMeterlyTemplateMarketplace>(d, meterly_template_marketplace);
  core::bind<cmd::GatewynMeterlyTemplateJson>(d, meterly_template_json);
  core::bind<cmd::GatewynMeterlyTemplateBytes>(d, meterly_template_bytes);
  core::bind<cmd::GatewynMeterlyTemplateAssetUpload>(d, meterly_template_asset_upload);
  core::bind<cmd::GatewynMeterlyCompanyApiKeyEnsure>(d, meterly_company_api_key_ensure);
}

}  // namespace account
