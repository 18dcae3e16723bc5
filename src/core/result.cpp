/*
 * Gives errors their wire names and turns system failures into errors; errno_error and
 * system_error both rely on system_error_code for the choice of code.
 */
#include "core/result.hpp"

#include <iterator>
#include <ostream>

namespace core {

std::string_view error_code_name(ErrorCode code) {
  const auto index = static_cast<std::size_t>(code);
  // A code beyond the table takes the first name instead of reading out of bounds.
  return index < std::size(kErrorCodeNames) ? kErrorCodeNames[index] : kErrorCodeNames[0];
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
  // EACCES, for example, becomes not_allowed and ENOSPC becomes io.
  return system_error(std::error_code(err, std::generic_category()), std::move(text));
}

json Error::to_json() const { return json{{"code", error_code_name(code)}, {"message", message}}; }

std::ostream& operator<<(std::ostream& out, const Error& e) {
  return out << error_code_name(e.code) << ": " << e.message;
}

}  // namespace core
