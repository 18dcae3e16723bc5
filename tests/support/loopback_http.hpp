#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for the tests of the HTTP client and the updater: serves
// fixed bodies by path, with switches for byte ranges, failing the first requests, delays,
// throttling and short answers, and
// a log of every request (method, path, Range and time).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace test_support {

struct RequestLog {
  std::string method;
  std::string path;
  std::string range;
  std::chrono::steady_clock::time_point at;
};

class LoopbackHttp {
 public:
  struct Route {
    std::string body;
    int status = 200;
    std::map<std::string, std::string> headers;
  };

  // Switches; set before the requests they should affect.
  std::atomic<bool> ranges{true};
  std::atomic<int> fail_first{0};           // answer 503 to this many requests first
  std::atomic<int> delay_ms{0};             // before each answer
  std::atomic<long> throttle_bps{0};        // bytes per second of each body, 0 = unlimited
  std::atomic<long> truncate_at_start{-1};  // a ranged answer starting here sends half its bytes
  std::atomic<int> truncate_times{0};       // ... this many times
  std::atomic<long> wrong_start_for{-1};    // the next ranged answer asked for here starts one byte later
  std::atomic<bool> ignore_range_on_resume{false};  // "bytes=N-" requests get the whole body with 200
  // The Accept-Ranges value of 206 answers; empty leaves the header out (as nginx does).
  std::string accept_ranges_206 = "bytes";

  LoopbackHttp() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 64);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }

  ~LoopbackHttp() {
    stopping_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    acceptor_.join();
    std::vector<std::thread> workers;
    {
      std::lock_guard lock(m_);
      workers.swap(workers_);
    }
    for (auto& w : workers) w.join();
  }

  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

  void serve(const std::string& path, Route route) {
    std::lock_guard lock(m_);
    routes_[path] = std::move(route);
  }

  std::vector<RequestLog> log() const {
    std::lock_guard lock(m_);
    return log_;
  }
  void clear_log() {
    std::lock_guard lock(m_);
    log_.clear();
  }

 private:
  void accept_loop() {
    while (!stopping_) {
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) {
        if (stopping_) return;
        continue;
      }
      std::lock_guard lock(m_);
      workers_.emplace_back([this, c] { handle(c); });
    }
  }

  static void send_all(int c, const char* d, std::size_t n) {
    while (n > 0) {
      ssize_t w = ::send(c, d, n, MSG_NOSIGNAL);
      if (w <= 0) return;
      d += w;
      n -= static_cast<std::size_t>(w);
    }
  }

  void send_body(int c, const std::string& body, std::size_t from, std::size_t count) {
    long bps = throttle_bps.load();
    std::size_t step = bps > 0 ? static_cast<std::size_t>(std::max<long>(bps / 20, 1)) : count;
    std::size_t sent = 0;
    while (sent < count && !stopping_) {
      std::size_t n = std::min(step, count - sent);
      send_all(c, body.data() + from + sent, n);
      sent += n;
      if (bps > 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  void handle(int c) {
    std::string req;
    char buf[4096];
    while (req.find("\r\n\r\n") == std::string::npos) {
      ssize_t r = ::recv(c, buf, sizeof buf, 0);
      if (r <= 0) {
        ::close(c);
        return;
      }
      req.append(buf, static_cast<std::size_t>(r));
    }
    std::string method = req.substr(0, req.find(' '));
    std::size_t p1 = req.find(' ') + 1;
    std::string path = req.substr(p1, req.find(' ', p1) - p1);
    std::string range;
    for (std::string key : {"\r\nRange: ", "\r\nrange: "}) {
      auto at = req.find(key);
      if (at != std::string::npos)
        range = req.substr(at + key.size(), req.find("\r\n", at + 2) - at - key.size());
    }
    Route route;
    bool found = false;
    {
      std::lock_guard lock(m_);
      log_.push_back({method, path, range, std::chrono::steady_clock::now()});
      if (auto it = routes_.find(path); it != routes_.end()) {
        route = it->second;
        found = true;
      }
    }
    if (int d = delay_ms.load(); d > 0) std::this_thread::sleep_for(std::chrono::milliseconds(d));
    std::string head;
    if (fail_first.load() > 0) {
      --fail_first;
      std::string b = "try again later";
      head = "HTTP/1.1 503 Service Unavailable\r\nContent-Length: " + std::to_string(b.size()) +
             "\r\nConnection: close\r\n\r\n" + b;
      send_all(c, head.data(), head.size());
      ::close(c);
      return;
    }
    if (!found) {
      head = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      send_all(c, head.data(), head.size());
      ::close(c);
      return;
    }
    const std::string& body = route.body;
    std::string extra;
    for (const auto& [k, v] : route.headers) extra += k + ": " + v + "\r\n";
    std::optional<std::pair<std::size_t, std::size_t>> span;
    if (!range.empty() && ranges.load() && route.status == 200 && range.starts_with("bytes=")) {
      std::string spec = range.substr(6);
      auto dash = spec.find('-');
      std::size_t first = std::stoull(spec.substr(0, dash));
      std::size_t last = dash + 1 < spec.size() ? std::stoull(spec.substr(dash + 1)) : body.size() - 1;
      last = std::min(last, body.size() - 1);
      bool open_ended = dash + 1 >= spec.size();
      if (!(open_ended && ignore_range_on_resume.load()) && first < body.size()) span = {first, last};
    }
    if (span) {
      auto [first, last] = *span;
      std::size_t count = last - first + 1;
      std::size_t start = first;
      long asked = static_cast<long>(first);
      if (first + 1 < body.size() && wrong_start_for.compare_exchange_strong(asked, -1)) {
        start = first + 1;
        count = std::min(count, body.size() - start);
      }
      std::size_t send_count = count;
      if (truncate_at_start.load() == static_cast<long>(first) && truncate_times.load() > 0) {
        --truncate_times;
        send_count = count / 2;
      }
      head = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + std::to_string(start) + "-" +
             std::to_string(start + count - 1) + "/" + std::to_string(body.size()) + "\r\n" +
             (accept_ranges_206.empty() ? "" : "Accept-Ranges: " + accept_ranges_206 + "\r\n") +
             "Content-Length: " + std::to_string(count) + "\r\n" + extra + "Connection: close\r\n\r\n";
      send_all(c, head.data(), head.size());
      send_body(c, body, start, send_count);
    } else {
      head = "HTTP/1.1 " + std::to_string(route.status) + (route.status == 200 ? " OK" : " Status") +
             "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra +
             (ranges.load() ? "Accept-Ranges: bytes\r\n" : "") + "Connection: close\r\n\r\n";
      send_all(c, head.data(), head.size());
      if (method != "HEAD") send_body(c, body, 0, body.size());
    }
    ::shutdown(c, SHUT_WR);
    ::close(c);
  }

  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  mutable std::mutex m_;
  std::map<std::string, Route> routes_;
  std::vector<RequestLog> log_;
  std::vector<std::thread> workers_;
};

}  // namespace test_support
