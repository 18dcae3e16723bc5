#include "callback_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <mutex>

#include "core/text.hpp"

namespace account {

Socket& Socket::operator=(Socket&& o) noexcept {
  if (this != &o) {
    close();
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}
Socket::~Socket() { close(); }
void Socket::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

namespace {

std::mutex g_port_mutex;
std::optional<uint16_t> g_port;

std::string sys_error(int err) {
  return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

core::Expected<Socket> bind_loopback(uint16_t port) {
  Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!s) return core::fail(core::ErrorCode::io, sys_error(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(s.fd(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    return core::fail(core::ErrorCode::io, sys_error(errno));
  if (::listen(s.fd(), 16) != 0) return core::fail(core::ErrorCode::io, sys_error(errno));
  return s;
}

}  // namespace

std::optional<uint16_t> remembered_callback_port() {
  std::lock_guard lock(g_port_mutex);
  return g_port;
}

core::Expected<Listener> bind_login_callback_listener() {
  std::optional<uint16_t> remembered = remembered_callback_port();
  std::optional<Socket> sock;
  if (remembered) {
    auto s = bind_loopback(*remembered);
    if (s) {
      sock = std::move(*s);
    } else {
      std::cerr << "[auth] reuse callback port " << *remembered << " failed (" << s.error()
                << "), fallback to ephemeral\n";
    }
  }
  if (!sock) {
    auto s = bind_loopback(0);
    if (!s)
      return core::fail(core::ErrorCode::io, "failed to open login callback listener: " + s.error().message);
    sock = std::move(*s);
  }
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (::getsockname(sock->fd(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return core::fail(core::ErrorCode::io, "failed to read callback listener address: " + sys_error(errno));
  uint16_t port = ntohs(addr.sin_port);
  {
    std::lock_guard lock(g_port_mutex);
    g_port = port;
  }
  return Listener{std::move(*sock), port};
}

namespace {
int remaining_ms(std::optional<std::chrono::steady_clock::time_point> limit) {
  if (!limit) return -1;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*limit - std::chrono::steady_clock::now())
                  .count();
  if (left <= 0) return 0;
  return left > 1'000'000 ? 1'000'000 : static_cast<int>(left);
}
}  // namespace

core::Expected<std::optional<Socket>> accept_connection(
    const Listener& listener, std::optional<std::chrono::steady_clock::time_point> limit) {
  while (true) {
    pollfd p{listener.socket.fd(), POLLIN, 0};
    int ms = remaining_ms(limit);
    int r = ::poll(&p, 1, ms);
    if (r < 0) {
      if (errno == EINTR) continue;
      return core::fail(core::ErrorCode::io, sys_error(errno));
    }
    if (r == 0) {
      if (limit && std::chrono::steady_clock::now() >= *limit) return std::optional<Socket>{};
      continue;
    }
    int fd = ::accept4(listener.socket.fd(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED) continue;
      return core::fail(core::ErrorCode::io, sys_error(errno));
    }
    return std::optional<Socket>{Socket(fd)};
  }
}

core::Expected<std::string> read_http_request(const Socket& conn,
                                              std::chrono::steady_clock::time_point deadline) {
  std::string buf;
  buf.reserve(2048);
  char chunk[2048];
  while (true) {
    pollfd p{conn.fd(), POLLIN, 0};
    int r = ::poll(&p, 1, remaining_ms(deadline));
    if (r < 0) {
      if (errno == EINTR) continue;
      return core::fail(core::ErrorCode::io, "login callback read failed: " + sys_error(errno));
    }
    if (r == 0) return core::fail(core::ErrorCode::timeout, "login callback read failed: timed out");
    ssize_t n = ::recv(conn.fd(), chunk, sizeof chunk, 0);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return core::fail(core::ErrorCode::io, "login callback read failed: " + sys_error(errno));
    }
    if (n == 0) {
      if (buf.empty()) return core::fail(core::ErrorCode::invalid_argument, "empty login callback request");
      break;
    }
    buf.append(chunk, static_cast<std::size_t>(n));
    if (buf.size() >= 4 && buf.find("\r\n\r\n") != std::string::npos) break;
    if (buf.size() >= 65536) break;
  }
  return core::text::repaired(buf);
}

std::optional<std::string> parse_http_target(std::string_view request) {
  auto nl = request.find('\n');
  std::string_view line = request.substr(0, nl);
  if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
  int piece = 0;
  std::size_t i = 0;
  auto is_ws = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; };
  while (i < line.size()) {
    while (i < line.size() && is_ws(line[i])) ++i;
    if (i >= line.size()) break;
    std::size_t start = i;
    while (i < line.size() && !is_ws(line[i])) ++i;
    if (++piece == 2) return std::string(line.substr(start, i - start));
  }
  return std::nullopt;
}

core::Expected<void> write_simple_response(const Socket& conn, std::string_view status_line,
                                           std::string_view content_type, std::string_view body) {
  std::string out;
  out.append(status_line)
      .append("\r\nContent-Type: ")
      .append(content_type)
      .append("\r\nContent-Length: ")
      .append(std::to_string(body.size()))
      .append("\r\nConnection: close\r\n\r\n")
      .append(body);
  std::size_t off = 0;
  while (off < out.size()) {
    ssize_t n = ::send(conn.fd(), out.data() + off, out.size() - off, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return core::fail(core::ErrorCode::io, sys_error(errno));
    }
    off += static_cast<std::size_t>(n);
  }
  return {};
}

void write_json_ok_response(const Socket& conn) {
  (void)write_simple_response(conn, "HTTP/1.1 200 OK", "application/json; charset=utf-8", R"({"ok":true})");
}
void write_no_content_response(const Socket& conn) {
  (void)write_simple_response(conn, "HTTP/1.1 204 No Content", "text/plain", "");
}
void write_login_waiting_response(const Socket& conn) {
  (void)write_simple_response(conn, "HTTP/1.1 200 OK", "text/html; charset=utf-8", login_waiting_page());
}
void write_login_callback_response(const Socket& conn, std::string_view locale, bool success, bool personal,
                                   std::string_view member_centre_url) {
  (void)write_simple_response(conn, "HTTP/1.1 200 OK", "text/html; charset=utf-8",
                              login_result_page(locale, success, personal, member_centre_url));
}

std::string_view without_query(std::string_view target) { return target.substr(0, target.find('?')); }

}  // namespace account
