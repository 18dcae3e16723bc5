#include "params.hpp"

namespace cua_actions {

const nlohmann::json* param(const nlohmann::json& params, const char* key) {
  if (!params.is_object()) return nullptr;
  auto it = params.find(key);
  return it == params.end() ? nullptr : &*it;
}

std::optional<std::vector<double>> strict_position(const nlohmann::json& params, const char* key) {
  const auto* v = param(params, key);
  if (!v || !v->is_array() || v->size() < 2) return std::nullopt;
  std::vector<double> out;
  for (const auto& e : *v) {
    if (!e.is_number()) return std::nullopt;
    out.push_back(e.get<double>());
  }
  return out;
}

std::optional<std::vector<double>> lenient_position(const nlohmann::json& params, const char* key) {
  const auto* v = param(params, key);
  if (!v || !v->is_array()) return std::nullopt;
  std::vector<double> out;
  for (const auto& e : *v)
    if (e.is_number()) out.push_back(e.get<double>());
  return out;
}

int32_t scroll_amount(const nlohmann::json& params) {
  const auto* v = param(params, "amount");
  if (!v) return 5;
  if (v->is_number_unsigned()) {
    uint64_t u = v->get<uint64_t>();
    if (u > static_cast<uint64_t>(INT64_MAX)) return 5;
    return static_cast<int32_t>(static_cast<uint32_t>(u));
  }
  if (v->is_number_integer()) return static_cast<int32_t>(static_cast<uint32_t>(v->get<int64_t>()));
  return 5;
}

std::optional<std::string> text_param(const nlohmann::json& params, const char* key) {
  const auto* v = param(params, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::u32string decode_utf8(const std::string& text) {
  std::u32string out;
  size_t i = 0, n = text.size();
  auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  while (i < n) {
    unsigned char c = byte(i);
    int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1f) : len == 3 ? (c & 0x0f) : (c & 0x07);
    bool ok = len > 0 && i + len <= n;
    for (int k = 1; ok && k < len; ++k) {
      if ((byte(i + k) & 0xc0) != 0x80) ok = false;
      else cp = (cp << 6) | (byte(i + k) & 0x3f);
    }
    static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (ok && (cp < kMin[len] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))) ok = false;
    if (!ok) {
      out.push_back(0xfffd);
      ++i;
      continue;
    }
    out.push_back(cp);
    i += len;
  }
  return out;
}

std::string encode_utf8(const std::u32string& text) {
  std::string out;
  for (char32_t cp : text) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xc0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3f));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xe0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (cp & 0x3f));
    } else {
      out += static_cast<char>(0xf0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (cp & 0x3f));
    }
  }
  return out;
}

}  // namespace cua_actions

namespace cua_actions {

std::string trim_spaces(std::string_view text) {
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  size_t b = 0, e = text.size();
  while (b < e && is_space(text[b])) ++b;
  while (e > b && is_space(text[e - 1])) --e;
  return std::string(text.substr(b, e - b));
}

std::string ascii_lower(std::string text) {
  for (auto& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return text;
}

std::string trim_utf8_lossy(const std::string& bytes) { return trim_spaces(encode_utf8(decode_utf8(bytes))); }

}  // namespace cua_actions
