#pragma once
// Every command answers a JSON value or an error; failures are values, never exceptions that
// cross a module boundary. An error carries a code that callers (the page, the test driver) can
// branch on, and a message that is shown or logged as it is.
#include <concepts>
#include <cstdint>
#include <expected>
#include <iosfwd>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <system_error>

#include "core/generated/error_codes.hpp"

namespace core {

// Input as it is parsed (the page's arguments, the engine's lines, service answers): keys sorted,
// lookups by key cheap whatever the size.
using json = nlohmann::json;
// What the program answers and emits (command answers, events): keys come out in the order the
// code puts them in, so a record built field by field is written in its field order. A parsed
// `json` converts to it with its keys sorted.
using Json = nlohmann::ordered_json;

// A small closed set (ErrorCode, kAllErrorCodes, kErrorCodeNames), declared in schema/errors.mjs:
// add a code only when some caller needs to tell it apart from the others. Each has a stable
// snake_case wire name (error_code_name) that the page sees as `Error.code`.
std::string_view error_code_name(ErrorCode code);

struct Error {
  ErrorCode code = ErrorCode::failed;
  std::string message;

  Error() = default;
  // Every error names its code where it is made: a bare text does not become an error.
  Error(ErrorCode c, std::string text) : code(c), message(std::move(text)) {}

  // The error as the page's bridge carries it: {"code": <wire name>, "message": <text>}.
  json to_json() const;

  // Comparing with a text compares the message, which is what most checks want; two errors are
  // equal only when their codes agree too.
  friend bool operator==(const Error& e, std::string_view text) { return e.message == text; }
  template <std::same_as<Error> E>
  friend bool operator==(const E& a, const E& b) {
    return a.code == b.code && a.message == b.message;
  }
};

std::ostream& operator<<(std::ostream& out, const Error& e);

// `Expected<T>` for any fallible step, `Result` for a command's answer.
template <class T>
using Expected = std::expected<T, Error>;
using Result = Expected<Json>;

// A failed system call or filesystem step as an error, in one place for the whole program: a
// missing file or folder is not_found, a refused permission not_allowed, anything else io. The
// message is the caller's text, unchanged.
ErrorCode system_error_code(std::error_code ec);
Error system_error(std::error_code ec, std::string text);
// The same for an errno value.
Error errno_error(int err, std::string text);

inline std::unexpected<Error> fail(Error error) { return std::unexpected(std::move(error)); }
inline std::unexpected<Error> fail(ErrorCode code, std::string text) {
  return std::unexpected(Error(code, std::move(text)));
}

}  // namespace core

// Early return for std::expected values: `HALVON_TRY(x, expr);` declares `x` from the value or
// returns the error (with its code) to the caller.
#define HALVON_TRY(var, expr)                                                   \
  auto var##_result_ = (expr);                                                  \
  if (!var##_result_) return std::unexpected(std::move(var##_result_.error())); \
  auto var = std::move(*var##_result_)
