/*
 * Accepts connections one at a time on a background thread, reads a single request from each,
 * answers it and closes the connection. The reply set last, by reply() or reply_raw(), stays in
 * force for later requests, while seen(), last() and clear() work on the record of past ones. One
 * mutex guards both, since the test and the server thread share them.
 */
#pragma once
// A loopback HTTP server that records each request and answers with the reply it is given.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/text.hpp"

namespace account_test {

struct SeenRequest {
  std::string method, target, head, body;
  // The value of the first header named `name` (case-insensitive), or "" when absent.
  std::string header(std::string_view name) const {
    // The colon is part of the match, so asking for "content" does not hit a "Content-Length"
    // line. The search starts at the first CRLF, which skips the request line, and stops at the
    // last one, where pos + 2 equals head.size().
    std::string want = core::text::ascii_lower(name) + ":";
    std::size_t pos = head.find("\r\n");
    while (pos != std::string::npos && pos + 2 < head.size()) {
      std::size_t end = head.find("\r\n", pos + 2);
      std::string line = head.substr(pos + 2, end - pos - 2);
      if (core::text::ascii_lower(line).starts_with(want))
        return std::string(core::text::trim(std::string_view(line).substr(want.size())));
      pos = end;
    }
    return "";
  }
  bool has_header(std::string_view name) const {
    return core::text::ascii_lower(head).find("\r\n" + core::text::ascii_lower(name) + ":") !=
           std::string::npos;
  }
};

class ScriptedServer {
 public:
  ScriptedServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 8);
    // The zeroed address asks for port 0, so the kernel picks a free port and getsockname reads
    // back which.
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~ScriptedServer() {
    // The shutdown wakes a blocked accept4, which ends serve(); the join keeps the members alive
    // until the thread has finished with them.
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void reply(int status, std::string body, std::string type = "application/json") {
    std::lock_guard lock(m_);
    status_ = status;
    body_ = std::move(body);
    type_ = std::move(type);
    raw_.reset();
  }
  // Sends exactly this text as the reply (say, a head that promises more body than follows).
  void reply_raw(std::string text) {
    std::lock_guard lock(m_);
    raw_ = std::move(text);
  }
  std::vector<SeenRequest> seen() {
    std::lock_guard lock(m_);
    return seen_;
  }
  SeenRequest last() {
    std::lock_guard lock(m_);
    return seen_.empty() ? SeenRequest{} : seen_.back();
  }
  void clear() {
    std::lock_guard lock(m_);
    seen_.clear();
  }

 private:
  void serve() {
    while (!stop_) {
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      handle(c);
      ::close(c);
    }
  }
  void handle(int c) {
    std::string in;
    char buf[8192];
    std::size_t head_end = std::string::npos;
    while (head_end == std::string::npos) {
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) return;
      in.append(buf, static_cast<std::size_t>(n));
      head_end = in.find("\r\n\r\n");
    }
    SeenRequest r;
    // Keeps the CRLF of the last header line, which header() needs to find that line's end. For
    // "GET /a HTTP/1.1\r\nHost: x\r\n\r\n" head_end is 24, the head 26 bytes long, and the body
    // starts at 28.
    r.head = in.substr(0, head_end + 2);
    std::string length = r.header("content-length");
    std::size_t want = length.empty() ? 0 : std::stoul(length);
    // Body bytes that came along with the head count too. A client that closes early is recorded
    // with the shorter body.
    while (in.size() - head_end - 4 < want) {
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      in.append(buf, static_cast<std::size_t>(n));
    }
    r.body = in.substr(head_end + 4);
    auto sp1 = r.head.find(' '), sp2 = r.head.find(' ', sp1 + 1);
    r.method = r.head.substr(0, sp1);
    r.target = r.head.substr(sp1 + 1, sp2 - sp1 - 1);
    std::string out;
    {
      // Recorded before the reply is sent, so a client that has its answer finds its request in
      // seen().
      std::lock_guard lock(m_);
      seen_.push_back(r);
      out = raw_ ? *raw_
                 : "HTTP/1.1 " + std::to_string(status_) + " X\r\nContent-Type: " + type_ +
                       "\r\nContent-Length: " + std::to_string(body_.size()) +
                       "\r\nConnection: close\r\n\r\n" + body_;
    }
    (void)::send(c, out.data(), out.size(), MSG_NOSIGNAL);
  }

  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex m_;
  int status_ = 200;
  std::string body_ = "{}", type_ = "application/json";
  std::optional<std::string> raw_;
  std::vector<SeenRequest> seen_;
};

}  // namespace account_test
