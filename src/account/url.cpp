/*
 * Wraps a libcurl URL handle in a value type: parse creates it, the getters copy parts out as
 * strings, and the setters edit it in place. Each copy gets a duplicate handle, so edits to one
 * Url do not reach another. The free functions at the end build on this to look up query members
 * and test the scheme.
 */
#include "url.hpp"

#include <curl/curl.h>

#include "core/text.hpp"

namespace account {

struct Url::Handle {
  CURLU* u = nullptr;
  ~Handle() {
    if (u) curl_url_cleanup(u);
  }
};

Url::Url(std::unique_ptr<Handle> h) : h_(std::move(h)) {}
Url::~Url() = default;
// A moved-from Url holds no Handle, and the other methods use h_ unchecked, so it may only be
// assigned to or destroyed.
Url::Url(Url&&) noexcept = default;
Url& Url::operator=(Url&&) noexcept = default;

Url::Url(const Url& other) : h_(std::make_unique<Handle>()) { h_->u = curl_url_dup(other.h_->u); }
Url& Url::operator=(const Url& other) {
  if (this != &other) {
    auto h = std::make_unique<Handle>();
    h->u = curl_url_dup(other.h_->u);
    h_ = std::move(h);
  }
  return *this;
}

core::Expected<Url> Url::parse(std::string_view text) {
  auto h = std::make_unique<Handle>();
  h->u = curl_url();
  if (!h->u) return core::fail(core::ErrorCode::internal, "out of memory");
  std::string s(text);
  // Only absolute http(s)-style URLs: no guessing of a scheme, no default scheme.
  CURLUcode rc = curl_url_set(h->u, CURLUPART_URL, s.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) return core::fail(core::ErrorCode::invalid_argument, curl_url_strerror(rc));
  return Url(std::move(h));
}

namespace {
// Copies curl's string and frees the original with curl_free. An absent part and a failed read
// both give nullopt, so each caller picks its own fallback.
std::optional<std::string> get_part(CURLU* u, CURLUPart part, unsigned flags = 0) {
  char* out = nullptr;
  if (curl_url_get(u, part, &out, flags) != CURLUE_OK || !out) return std::nullopt;
  std::string s(out);
  curl_free(out);
  return s;
}
}  // namespace

// libcurl writes the escapes it keeps in lower case; ours are upper case throughout.
std::string Url::text() const {
  return core::text::upper_case_escapes(get_part(h_->u, CURLUPART_URL).value_or(""));
}
std::string Url::scheme() const { return get_part(h_->u, CURLUPART_SCHEME).value_or(""); }
std::string Url::path() const {
  return core::text::upper_case_escapes(get_part(h_->u, CURLUPART_PATH).value_or("/"));
}
std::optional<std::string> Url::query() const { return get_part(h_->u, CURLUPART_QUERY); }

void Url::set_path(std::string_view path) {
  std::string p(path);
  if (p.empty() || p[0] != '/') p.insert(p.begin(), '/');
  curl_url_set(h_->u, CURLUPART_PATH, p.c_str(), 0);
}

void Url::clear_query_and_fragment() {
  curl_url_set(h_->u, CURLUPART_QUERY, nullptr, 0);
  curl_url_set(h_->u, CURLUPART_FRAGMENT, nullptr, 0);
}

// Replaces the whole query. Without CURLU_URLENCODE curl does not encode the text, so it must
// arrive encoded.
void Url::set_query(std::string_view raw) {
  std::string q(raw);
  curl_url_set(h_->u, CURLUPART_QUERY, q.c_str(), 0);
}

// Encoding first keeps an & or = inside a value from splitting the member; curl adds the joining
// &, so a=1 with b and 2 added becomes a=1&b=2.
void Url::append_query(std::string_view key, std::string_view value) {
  std::string member = core::text::form_encode(key) + "=" + core::text::form_encode(value);
  curl_url_set(h_->u, CURLUPART_QUERY, member.c_str(), CURLU_APPENDQUERY);
}

std::string Url::without_query() const {
  Url copy(*this);
  copy.clear_query_and_fragment();
  return copy.text();
}

std::string form_decode(std::string_view text) {
  return core::text::repaired(*core::text::percent_decode(text, {.plus_is_space = true}));
}

// Splits before decoding, so an encoded %26 stays inside its value. In a=1&&b&a=2, a gives 1, b
// gives an empty string, and c gives nullopt.
std::optional<std::string> parse_query_param(const Url& url, std::string_view key) {
  auto q = url.query();
  if (!q) return std::nullopt;
  std::string_view rest = *q;
  while (true) {
    auto amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    if (!pair.empty()) {
      auto eq = pair.find('=');
      std::string k = form_decode(pair.substr(0, eq));
      if (k == key) return eq == std::string_view::npos ? std::string() : form_decode(pair.substr(eq + 1));
    }
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

// parse also accepts schemes curl does not support, so success alone is not enough and the scheme
// is compared here.
bool is_http_url(std::string_view text) {
  auto u = Url::parse(core::text::trim(text));
  if (!u) return false;
  auto s = core::text::ascii_lower(u->scheme());
  return s == "http" || s == "https";
}

}  // namespace account
