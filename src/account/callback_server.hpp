#pragma once
// The small HTTP/1.1 server on 127.0.0.1 that the browser returns to after signing in or out:
// one listener per attempt, one connection at a time, the request head only, fixed answers.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace account {

// An owned socket descriptor.
class Socket {
 public:
  Socket() = default;
  explicit Socket(int fd) : fd_(fd) {}
  Socket(Socket&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Socket& operator=(Socket&& o) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket();
  int fd() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void close();

 private:
  int fd_ = -1;
};

struct Listener {
  Socket socket;
  uint16_t port = 0;
};

// Binds 127.0.0.1, on the port remembered from the last binding when it is free, else on a port
// the system picks; remembers the port it got.
core::Expected<Listener> bind_login_callback_listener();
// The remembered port (for tests).
std::optional<uint16_t> remembered_callback_port();

// Waits for the next connection until `limit` (none: without a limit). Nothing when the time ran
// out; the error text of the system when accepting failed.
core::Expected<std::optional<Socket>> accept_connection(
    const Listener& listener, std::optional<std::chrono::steady_clock::time_point> limit);

// Reads the request head (up to "\r\n\r\n", 64 KiB or the end of the stream). `deadline` bounds
// the whole read, so an idle peer cannot hold the server: the read then fails.
core::Expected<std::string> read_http_request(const Socket& conn,
                                              std::chrono::steady_clock::time_point deadline);
std::optional<std::string> parse_http_target(std::string_view request);

core::Expected<void> write_simple_response(const Socket& conn, std::string_view status_line,
                                           std::string_view content_type, std::string_view body);
void write_json_ok_response(const Socket& conn);
void write_no_content_response(const Socket& conn);
void write_login_waiting_response(const Socket& conn);
void write_login_callback_response(const Socket& conn, std::string_view locale, bool success, bool personal,
                                   std::string_view member_centre_url);

// Pages (pages.cpp).
std::string login_waiting_page();
std::string login_result_page(std::string_view locale, bool success, bool personal,
                              std::string_view member_centre_url);
std::string html_escape(std::string_view text);

// The target without its query (everything from the first "?" on left out).
std::string_view without_query(std::string_view target);

}  // namespace account
