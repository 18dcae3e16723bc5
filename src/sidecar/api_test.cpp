#include "api_test.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "core/json_bounded.hpp"
#include "core/text.hpp"
#include "http/http.hpp"
#include "text_util.hpp"

namespace sidecar {
namespace {

using nlohmann::json;

constexpr std::chrono::milliseconds kTotalTimeout{15000};
constexpr size_t kLogClip = 500;

// The key being tested; diagnostics blank it out wherever it shows up (a server may echo it).
thread_local std::string t_secret;

void diag(std::string line) {
  if (t_secret.size() >= 4)
    for (size_t at = line.find(t_secret); at != std::string::npos; at = line.find(t_secret, at))
      line.replace(at, t_secret.size(), "[REDACTED]");
  std::string out = "[settings:test_api] " + line + "\n";
  std::fputs(out.c_str(), stderr);
}

bool has_control_chars(std::string_view s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

// The base address as diagnostics may show it: credentials written into the URL are left out.
std::string loggable_url(const std::string& url) {
  size_t scheme = url.find("://");
  if (scheme == std::string::npos) return url;
  size_t host = scheme + 3;
  size_t end = url.find_first_of("/?#", host);
  size_t at = url.rfind('@', end == std::string::npos ? url.size() : end);
  if (at == std::string::npos || at < host) return url;
  return url.substr(0, host) + url.substr(at + 1);
}

struct HttpReply {
  long status = 0;
  std::string body;
};

// Errors are "<step>: <cause>" texts without the key; the client's own message is the cause.
core::Expected<HttpReply> post_json(const std::string& url, const std::string& api_key,
                                    const std::string& body) {
  http::Request req;
  req.method = "POST";
  req.url = url;
  req.headers = {"Content-Type: application/json"};
  req.bearer = api_key;
  req.body = body;
  // Only web traffic: a base address such as file:// or gopher:// is refused, redirects too.
  req.redirects = http::Redirects::any;
  req.timeout = kTotalTimeout;
  req.max_body_bytes = 1 << 20;  // one short chat completion
  auto got = http::send(req);
  if (req.bearer) std::fill(req.bearer->begin(), req.bearer->end(), '\0');
  if (!got) {
    const std::string& cause = got.error().message;
    if (got.error().stage == http::Stage::Build) {
      diag("failed to create http client: curl initialisation failed");
      return core::fail(core::ErrorCode::internal,
                        "Failed to create HTTP client: curl initialisation failed");
    }
    // A failure while receiving the body is a read failure; everything else a sending failure.
    if (got.error().cause == http::Cause::receive || got.error().cause == http::Cause::too_large) {
      diag("failed to read response body: " + cause);
      return core::fail(core::ErrorCode::network, "Failed to read API response: " + cause);
    }
    diag("request failed: " + cause);
    return core::fail(core::ErrorCode::network, "API request failed: " + cause);
  }
  return HttpReply{got->status, std::move(got->body)};
}

}  // namespace

// Every failure answers one sentence for the user with the generic code: the page shows it and
// tells none of them apart.
core::Result test_api(const std::string& api_key_arg, const std::string& base_url_arg,
                      const std::optional<std::string>& model_arg,
                      const std::optional<std::string>& language_arg) {
  std::string language = core::text::ascii_lower(language_arg.value_or("en"));
  bool chinese = language.size() >= 2 && language.starts_with("zh");
  std::string api_key(core::text::trim(api_key_arg));
  std::string base_url(core::text::trim(base_url_arg));
  while (!base_url.empty() && base_url.back() == '/') base_url.pop_back();
  std::string model(core::text::trim(model_arg.value_or("halvon-brain")));

  // No key is the authentication failure, before anything is sent; a keyless local server is
  // the Model Config page's case, which checks it without this command.
  if (api_key.empty())
    return core::fail(core::ErrorCode::failed,
                      chinese ? "鉴权失败 (401)。请在设置中检查 API Key。"
                              : "Authentication failed (401). Please check your API key in Settings.");
  if (base_url.empty())
    return core::fail(core::ErrorCode::failed,
                      chinese ? "未找到 API 服务器。请检查设置中的接口地址。"
                              : "API server not found. Please check your Base URL in Settings.");
  // A line break in the key would end the Authorization header early and start another one.
  if (has_control_chars(api_key))
    return core::fail(core::ErrorCode::failed,
                      sanitize_api_test_error("API key contains control characters", chinese));
  if (has_control_chars(model) || has_control_chars(base_url))
    return core::fail(
        core::ErrorCode::failed,
        sanitize_api_test_error("Invalid API request: control characters in the model or Base URL", chinese));

  t_secret = api_key;
  struct ForgetSecret {
    ~ForgetSecret() { t_secret.clear(); }
  } forget_secret;
  std::string url = base_url + "/chat/completions";
  diag("start base_url=" + loggable_url(base_url) + " model=" + model);

  json body{{"max_tokens", 16},
            {"messages", json::array({json{{"content", "Reply with OK only."}, {"role", "user"}}})},
            {"model", model},
            {"stream", false},
            {"temperature", 0}};
  if (!model.starts_with("halvon-")) body["chat_template_kwargs"] = json{{"enable_thinking", true}};

  auto reply = post_json(url, api_key, body.dump(-1, ' ', false, json::error_handler_t::replace));
  if (!reply)
    return core::fail(core::ErrorCode::failed, sanitize_api_test_error(reply.error().message, chinese));

  if (reply->status != 200) {
    std::string reason(core::text::trim(reply->body));
    if (reason.empty()) reason = "API test failed";
    std::string status = std::to_string(reply->status);
    diag("non-200 status=" + status + " reason=" + clip_for_log(reason, kLogClip));
    return core::fail(core::ErrorCode::failed,
                      sanitize_api_test_error("API error " + status + ": " + reason, chinese));
  }

  auto parsed = core::parse_json_bounded(reply->body);
  if (!parsed) {
    diag("invalid json response: " + parsed.error().message + " body=" + clip_for_log(reply->body, kLogClip));
    return core::fail(core::ErrorCode::failed,
                      sanitize_api_test_error("Invalid API response: " + parsed.error().message, chinese));
  }
  std::string message;
  const json& doc = *parsed;
  if (doc.is_object() && doc.contains("choices") && doc["choices"].is_array() && !doc["choices"].empty()) {
    const json& first = doc["choices"][0];
    if (first.is_object()) {
      if (first.contains("message") && first["message"].is_object() && first["message"].contains("content") &&
          first["message"]["content"].is_string())
        message = first["message"]["content"].get<std::string>();
      else if (first.contains("text") && first["text"].is_string())
        message = first["text"].get<std::string>();
    }
  }
  message = std::string(core::text::trim(message));
  if (message.empty()) message = "OK";
  return json{{"message", message}, {"model", model}, {"ok", true}, {"requestId", ""}};
}

}  // namespace sidecar
