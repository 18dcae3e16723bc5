/*
 * Turns GLib errors built by hand into the program's own errors and compares code and text, first
 * for listed pairs of domain and code, then for a null error and an unlisted domain.
 */
#include "platform/glib_error.hpp"

#include <gtest/gtest.h>

namespace platform {
namespace {

using core::Error;
using core::ErrorCode;

TEST(GlibError, each_kind_of_glib_failure_gets_its_code_and_the_steps_words) {
  struct Case {
    GQuark domain;
    int code;
    ErrorCode want;
  };
  // The domain is part of the choice, since code numbers repeat between domains.
  const Case table[] = {
      {G_IO_ERROR, G_IO_ERROR_NOT_FOUND, ErrorCode::not_found},
      {G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, ErrorCode::not_allowed},
      {G_IO_ERROR, G_IO_ERROR_TIMED_OUT, ErrorCode::timeout},
      {G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED, ErrorCode::not_available},
      {G_IO_ERROR, G_IO_ERROR_FAILED, ErrorCode::failed},
      {G_FILE_ERROR, G_FILE_ERROR_NOENT, ErrorCode::not_found},
      {G_FILE_ERROR, G_FILE_ERROR_ACCES, ErrorCode::not_allowed},
      {G_FILE_ERROR, G_FILE_ERROR_NOSPC, ErrorCode::io},
      {G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN, ErrorCode::not_available},
      {G_DBUS_ERROR, G_DBUS_ERROR_ACCESS_DENIED, ErrorCode::not_allowed},
      {G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY, ErrorCode::timeout},
      {G_DBUS_ERROR, G_DBUS_ERROR_FAILED, ErrorCode::failed},
  };
  for (const auto& c : table) {
    // g_autoptr frees the error at the end of each pass.
    g_autoptr(GError) error = g_error_new_literal(c.domain, c.code, "it broke");
    EXPECT_EQ(glib_error(error, "unknown error", "opening x failed: ", "!"),
              Error(c.want, "opening x failed: it broke!"))
        << g_quark_to_string(c.domain) << " " << c.code;
  }
}

TEST(GlibError, a_missing_error_or_message_gives_the_fallback_text_and_code) {
  // Without a last argument the code for a null error is failed.
  EXPECT_EQ(glib_error(nullptr, "launch failed"), Error(ErrorCode::failed, "launch failed"));
  EXPECT_EQ(glib_error(nullptr, "x", "", "", ErrorCode::io), Error(ErrorCode::io, "x"));
  // The domain is none of those in the table above, so the code passed in, network, is used, while
  // the error's own message still wins over the fallback text.
  g_autoptr(GError) other = g_error_new_literal(g_quark_from_static_string("elsewhere"), 1, "odd");
  EXPECT_EQ(glib_error(other, "-", "", "", ErrorCode::network), Error(ErrorCode::network, "odd"));
}

}  // namespace
}  // namespace platform
