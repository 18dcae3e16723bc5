// Classification of API-test failures into the sentences the settings screen shows.
#include <array>
#include <cctype>
#include <string_view>

#include "api_test.hpp"
#include "core/text.hpp"
#include "text_util.hpp"

namespace sidecar {
namespace {

struct Sentence {
  std::string_view en;
  std::string_view zh;
};

// Searched for as substrings of text that is already lower-cased, so an entry with a capital
// letter would never match. The Chinese entries are compared byte for byte.
constexpr std::array<std::string_view, 19> kQuotaMarkers = {"insufficient_quota",
                                                            "quota_exceeded",
                                                            "quota exceeded",
                                                            "quota exhausted",
                                                            "quota is not enough",
                                                            "remain quota",
                                                            "token quota",
                                                            "pre_consume_token_quota_failed",
                                                            "billing_limit",
                                                            "billing limit exceeded",
                                                            "insufficient credits",
                                                            "out of credits",
                                                            "credit balance",
                                                            "balance insufficient",
                                                            "额度",
                                                            "配额",
                                                            "已用完",
                                                            "余额不足",
                                                            "超出限额"};
// Lower case for the same reason as the quota markers, even where the error names are usually
// written in capitals.
constexpr std::array<std::string_view, 8> kTlsMarkers = {
    "tls certificate verification failed", "unable_to_get_issuer_cert_locally",
    "unable_to_verify_leaf_signature",     "self_signed_cert_in_chain",
    "depth_zero_self_signed_cert",         "cert_has_expired",
    "err_tls_cert_altname_invalid",        "ssl certificate problem"};

// The code is kept as text because it is compared directly with the token cut out of the error.
struct CodeSentence {
  std::string_view code;
  Sentence sentence;
};

// A code without a row here, such as 418, still gets a sentence: sanitize_api_test_error builds
// one around the number.
constexpr std::array<CodeSentence, 10> kCodeSentences = {{
    {"400",
     {"Request error (400). The model may not support this input type. Try a different approach.",
      "请求错误 (400)。该模型可能不支持当前输入类型，请调整后重试。"}},
    {"401",
     {"Authentication failed (401). Please check your API key in Settings.",
      "鉴权失败 (401)。请在设置中检查 API Key。"}},
    {"402",
     {"Insufficient credits (402). Please top up in the console.", "余额不足 (402)。请前往控制台充值。"}},
    {"403",
     {"Access denied (403). Please check your API key permissions.",
      "访问被拒绝 (403)。请检查 API Key 权限配置。"}},
    {"404", {"Model not found (404). Please check your settings.", "模型不存在 (404)。请检查设置。"}},
    {"429", {"Rate limited (429). Please wait a moment and try again.", "请求过于频繁 (429)。请稍后重试。"}},
    {"500", {"Server error (500). Please try again later.", "服务器错误 (500)。请稍后重试。"}},
    {"502",
     {"Server temporarily unavailable (502). Please try again.", "服务暂时不可用 (502)。请稍后重试。"}},
    {"503", {"Service overloaded (503). Please try again later.", "服务过载 (503)。请稍后重试。"}},
    {"504", {"Gateway timeout (504). Please try again later.", "网关超时 (504)。请稍后重试。"}},
}};

constexpr Sentence kQuota{"Insufficient quota/balance. Please top up your account or wait for quota reset.",
                          "模型额度已用完或余额不足。请充值，或等待额度恢复。"};
constexpr Sentence kTls{
    "TLS certificate verification failed. Please check certificate configuration or proxy settings.",
    "TLS 证书校验失败。请检查证书配置或网络代理设置。"};
constexpr Sentence kNotFound{"API server not found. Please check your Base URL in Settings.",
                             "未找到 API 服务器。请检查设置中的接口地址。"};
constexpr Sentence kNoConnection{
    "Cannot connect to API server. Please check your network and Base URL in Settings.",
    "无法连接 API 服务器。请检查网络和设置中的接口地址。"};
constexpr Sentence kTimeout{"Request timed out. Please try again.", "请求超时，请重试。"};
constexpr Sentence kGeneric{"An error occurred. Please try again.", "发生错误，请重试。"};

std::string pick(const Sentence& s, bool chinese) { return std::string(chinese ? s.zh : s.en); }

// Takes the named marker tables; N is deduced from the array.
template <size_t N>
bool contains_any(const std::string& text, const std::array<std::string_view, N>& markers) {
  for (auto m : markers)
    if (text.find(m) != std::string::npos) return true;
  return false;
}

// Needed for lists written in braces at the call, from which the template above cannot deduce N.
bool contains_any(const std::string& text, std::initializer_list<std::string_view> markers) {
  for (auto m : markers)
    if (text.find(m) != std::string::npos) return true;
  return false;
}

// The cast matters: bytes of Chinese text can be negative as char, and std::isalnum is undefined
// for such values.
bool is_alnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

// The first code among the tokens that start at or after `from`.
std::optional<std::string> first_code_from(const std::string& lower, size_t from) {
  size_t i = from;
  // A marker may begin inside a token; the token it starts in counts from the marker on.
  while (i < lower.size()) {
    if (!is_alnum(lower[i])) {
      ++i;
      continue;
    }
    // The whole run of letters and digits is taken before it is judged, so "4012" and "e404" give
    // no code while "(401)" gives "401".
    size_t j = i;
    while (j < lower.size() && is_alnum(lower[j])) ++j;
    std::string_view token(lower.data() + i, j - i);
    // The shape alone decides: 400 to 599 all pass, whether or not kCodeSentences has a row for
    // the code.
    if (token.size() == 3 && (token[0] == '4' || token[0] == '5') &&
        std::isdigit(static_cast<unsigned char>(token[1])) &&
        std::isdigit(static_cast<unsigned char>(token[2])))
      return std::string(token);
    i = j;
  }
  return std::nullopt;
}

}  // namespace

// Tries the markers in the order listed, not in the order they stand in the text, and each only at
// its first occurrence. In "took 450 ms, status 503" the marker "status" leads to 503, where a
// plain scan from the start would stop at 450.
std::optional<std::string> extract_http_status_code(const std::string& text) {
  std::string lower = core::text::ascii_lower(text);
  for (std::string_view marker : {"api error", "status code", "status", "http/", "http "}) {
    size_t at = lower.find(marker);
    if (at == std::string::npos) continue;
    // The scan runs from the marker to the end of the text, not just to the next token: "http/1.1
    // 502" passes over "http", "1" and "1" before it reaches 502.
    if (auto code = first_code_from(lower, at)) return code;
  }
  // Also catches a code that stands before its marker, as in "502 from http/1.1".
  return first_code_from(lower, 0);
}

// The first match wins, so a named cause beats the status code: "API error 429:
// insufficient_quota" gives the quota sentence, "API error 429: slow down" the rate-limit one. Of
// the internal text, only a three-digit code can reach the result. Moving a check changes which
// sentence a text with several markers gets.
std::string sanitize_api_test_error(const std::string& internal, bool chinese) {
  std::string lower = core::text::ascii_lower(internal);
  if (contains_any(lower, kQuotaMarkers)) return pick(kQuota, chinese);
  if (contains_any(lower, kTlsMarkers)) return pick(kTls, chinese);
  if (contains_any(lower, {"could not resolve host", "enotfound"})) return pick(kNotFound, chinese);
  // Tested before the timeout, so "failed to connect: timed out" is reported as a connection
  // problem.
  if (contains_any(lower, {"connection refused", "failed to connect", "econnrefused"}))
    return pick(kNoConnection, chinese);
  if (contains_any(lower, {"operation timed out", "timed out"})) return pick(kTimeout, chinese);
  auto code = extract_http_status_code(internal);
  // Texts with neither a marker nor a code end here, such as "API key contains control characters"
  // from test_api.
  if (!code) return pick(kGeneric, chinese);
  for (const auto& entry : kCodeSentences)
    if (entry.code == *code) return pick(entry.sentence, chinese);
  return chinese ? "服务器错误 (" + *code + ")。请重试。" : "Server error (" + *code + "). Please try again.";
}

// Cuts only where a character starts, so a UTF-8 sequence is not split: "余额不足" with limit 2 is cut
// at byte 6 and gives "余额...".
std::string clip_for_log(const std::string& text, size_t limit) {
  // Counted in characters: a byte that does not continue a UTF-8 sequence starts one.
  size_t chars = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    // Checked when one more character begins, not when the limit is reached, so a text of exactly
    // `limit` characters comes back whole, without the dots.
    if (chars == limit) return text.substr(0, i) + "...";
    ++chars;
  }
  return text;
}

}  // namespace sidecar
