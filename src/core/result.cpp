#include "core/result.hpp"

#include <ostream>

namespace core {

std::string_view error_code_name(ErrorCode code) {
  switch (code) {
    case ErrorCode::failed:
      return "failed";
    case ErrorCode::channel_closed:
      return "channel_closed";
    case ErrorCode::unknown_command:
      return "unknown_command";
    case ErrorCode::invalid_argument:
      return "invalid_argument";
    case ErrorCode::not_available:
      return "not_available";
    case ErrorCode::not_allowed:
      return "not_allowed";
    case ErrorCode::not_found:
      return "not_found";
    case ErrorCode::timeout:
      return "timeout";
    case ErrorCode::internal:
      return "internal";
    case ErrorCode::unauthorized:
      return "unauthorized";
    case ErrorCode::network:
      return "network";
    case ErrorCode::io:
      return "io";
  }
  return "failed";
}

ErrorCode system_error_code(std::error_code ec) {
  if (ec == std::errc::no_such_file_or_directory) return ErrorCode::not_found;
  if (ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted)
    return ErrorCode::not_allowed;
  return ErrorCode::io;
}

Error system_error(std::error_code ec, std::string text) {
  return Error(system_error_code(ec), std::move(text));
}

Error errno_error(int err, std::string text) {
  return system_error(std::error_code(err, std::generic_category()), std::move(text));
}

json Error::to_json() const { return json{{"code", error_code_name(code)}, {"message", message}}; }

std::ostream& operator<<(std::ostream& out, const Error& e) {
  return out << error_code_name(e.code) << ": " << e.message;
}

}  // namespace core
