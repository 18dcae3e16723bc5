#pragma once
// Absolute URLs through curl's URL parser: the few edits the sign-in flows make, and the
// form encoding of query members.
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace account {

class Url {
 public:
  // Parses an absolute URL; the error is the parser's description of the fault.
  static core::Expected<Url> parse(std::string_view text);

  Url(const Url& other);
  Url& operator=(const Url& other);
  Url(Url&&) noexcept;
  Url& operator=(Url&&) noexcept;
  ~Url();

  std::string text() const;
  std::string scheme() const;
  std::string path() const;
  // The raw (still encoded) query without "?", or nothing.
  std::optional<std::string> query() const;

  void set_path(std::string_view path);
  void clear_query_and_fragment();
  void set_query(std::string_view raw);
  // Appends "key=value", both form-encoded, after the members already there.
  void append_query(std::string_view key, std::string_view value);
  // The text without its query and fragment.
  std::string without_query() const;

 private:
  struct Handle;
  explicit Url(std::unique_ptr<Handle> h);
  std::unique_ptr<Handle> h_;
};

// The reverse of core::text::form_encode: "+" is a blank, "%XX" a byte (a malformed escape stays as written);
// invalid UTF-8 is repaired.
std::string form_decode(std::string_view text);

// The value of the first query member named exactly `key`, form-decoded.
std::optional<std::string> parse_query_param(const Url& url, std::string_view key);

// Whether the text parses as an absolute http or https URL.
bool is_http_url(std::string_view text);

}  // namespace account
