#pragma once
// A GLib failure as an error, in one place for every module that calls GLib or GIO: the code says
// what kind of failure it was (missing, refused, timed out, not there to ask), and the message is
// the step's words around GLib's own text. Header-only, so a module that reaches GLib through
// another library (libsecret, WebKitGTK) needs no extra link.
#include <gio/gio.h>

#include <string>
#include <string_view>

#include "core/result.hpp"

namespace platform {

// The code for a GLib error; `otherwise` when nothing more specific fits (also for no error).
inline core::ErrorCode glib_error_code(const GError* error,
                                       core::ErrorCode otherwise = core::ErrorCode::failed) {
  using core::ErrorCode;
  if (!error) return otherwise;
  if (error->domain == G_IO_ERROR) {
    switch (error->code) {
      case G_IO_ERROR_NOT_FOUND:
        return ErrorCode::not_found;
      case G_IO_ERROR_PERMISSION_DENIED:
        return ErrorCode::not_allowed;
      case G_IO_ERROR_TIMED_OUT:
        return ErrorCode::timeout;
      case G_IO_ERROR_NOT_SUPPORTED:
        return ErrorCode::not_available;
      default:
        return otherwise;
    }
  }
  if (error->domain == G_FILE_ERROR) {
    switch (error->code) {
      case G_FILE_ERROR_NOENT:
        return ErrorCode::not_found;
      case G_FILE_ERROR_ACCES:
      case G_FILE_ERROR_PERM:
        return ErrorCode::not_allowed;
      default:
        return ErrorCode::io;
    }
  }
  if (error->domain == G_DBUS_ERROR) {
    switch (error->code) {
      case G_DBUS_ERROR_SERVICE_UNKNOWN:
      case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
      case G_DBUS_ERROR_UNKNOWN_METHOD:
        return ErrorCode::not_available;
      case G_DBUS_ERROR_ACCESS_DENIED:
      case G_DBUS_ERROR_AUTH_FAILED:
        return ErrorCode::not_allowed;
      case G_DBUS_ERROR_TIMEOUT:
      case G_DBUS_ERROR_TIMED_OUT:
      case G_DBUS_ERROR_NO_REPLY:
        return ErrorCode::timeout;
      default:
        return otherwise;
    }
  }
  return otherwise;
}

// `before` + GLib's message (or `silent` when it gave none) + `after`, with the code above.
inline core::Error glib_error(const GError* error, std::string_view silent, std::string_view before = {},
                              std::string_view after = {},
                              core::ErrorCode otherwise = core::ErrorCode::failed) {
  std::string text(before);
  text += error && error->message ? std::string_view(error->message) : silent;
  text += after;
  return core::Error(glib_error_code(error, otherwise), std::move(text));
}

}  // namespace platform
