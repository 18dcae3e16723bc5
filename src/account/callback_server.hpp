#pragma once
// The small HTTP/1.1 server on 127.0.0.1 that the browser returns to after signing in or out:
// one listener per attempt, its connections served side by side, each with a short deadline for
// its request head, fixed answers. Only processes of this user may talk to it.
#include <netinet/in.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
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

// Reads the request head (up to "\r\n\r\n", 64 KiB or the end of the stream). `deadline` bounds
// the whole read, so an idle peer cannot hold the server: the read then fails.
core::Expected<std::string> read_http_request(const Socket& conn,
                                              std::chrono::steady_clock::time_point deadline);
std::optional<std::string> parse_http_target(std::string_view request);

// The user owning the other end of a loopback TCP connection, from the kernel's socket table
// (the text of /proc/net/tcp); nothing when the connection is not listed.
std::optional<uid_t> tcp_peer_uid(const Socket& conn);
std::optional<uid_t> tcp_peer_uid_from_table(std::string_view table, const sockaddr_in& peer,
                                             const sockaddr_in& local);

struct ServeOptions {
  // How long one connection may take to send its request head.
  std::chrono::milliseconds read_deadline{3'000};
  // Connections waiting for their head at once; past it the oldest is answered and dropped.
  std::size_t max_pending = 64;
  // Whose connections are served; others get the refusal page. Defaults to this process's user.
  std::optional<uid_t> owner;
  // A descriptor that becomes readable when serving should end early (an eventfd); -1: none.
  int wake_fd = -1;
};

enum class Served { Continue, Stop };
// Called with each connection of this user whose request head arrived (or whose reading failed:
// the error of read_http_request); the answer tells whether to go on serving.
using RequestHandler = std::function<Served(const Socket& conn, const core::Expected<std::string>& head)>;

// Serves the listener's connections concurrently on the calling thread until the handler stops,
// `limit()` (asked again after every event, so it may move) has passed, or `wake_fd` became
// readable. Connections of other
// users are answered with the refusal page and never reach the handler. Fails only when
// accepting fails.
core::Expected<void> serve_connections(const Listener& listener,
                                       const std::function<std::chrono::steady_clock::time_point()>& limit,
                                       const ServeOptions& options, const RequestHandler& handler);

core::Expected<void> write_simple_response(const Socket& conn, std::string_view status_line,
                                           std::string_view content_type, std::string_view body);
void write_json_ok_response(const Socket& conn);
void write_no_content_response(const Socket& conn);
void write_login_waiting_response(const Socket& conn);
void write_foreign_peer_response(const Socket& conn);
void write_login_callback_response(const Socket& conn, std::string_view locale, bool success, bool personal,
                                   std::string_view member_centre_url);

// Pages (pages.cpp).
std::string login_waiting_page();
std::string foreign_peer_page();
std::string login_result_page(std::string_view locale, bool success, bool personal,
                              std::string_view member_centre_url);
std::string html_escape(std::string_view text);

// The target without its query (everything from the first "?" on left out).
std::string_view without_query(std::string_view target);

}  // namespace account
