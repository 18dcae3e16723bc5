#pragma once
// Small HTTP/1.1 servers on 127.0.0.1 for the tests of every module that calls a service:
// - LoopbackHttp serves fixed bodies by path, with switches for byte ranges, failing the first
//   requests, delays, throttling and short answers, and a log of every request (method, path,
//   Range and time);
// - ScriptedHttp answers each request with the next reply of a script (the last one repeats), or
//   with exact bytes, and records every request whole.
// Both accept on one listener that reads each request (head, then a body by its Content-Length)
// on a thread of its own.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace test_support {

inline std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& ch : out) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return out;
}

// One request as it arrived.
struct SeenRequest {
  std::string method, target;
  std::string head;  // the request line and header lines, each ending in "\r\n"
  std::string body;
  // The value of the first header named `name` (case-insensitive), trimmed; "" when absent.
  std::string header(std::string_view name) const {
    std::string want = ascii_lower(name) + ":";
    std::size_t pos = head.find("\r\n");
    while (pos != std::string::npos && pos + 2 < head.size()) {
      std::size_t end = head.find("\r\n", pos + 2);
      std::string line = head.substr(pos + 2, end - pos - 2);
      if (ascii_lower(line).starts_with(want)) {
        std::string value = line.substr(want.size());
        value.erase(0, value.find_first_not_of(" \t"));
        value.erase(value.find_last_not_of(" \t") + 1);
        return value;
      }
      pos = end;
    }
    return "";
  }
  bool has_header(std::string_view name) const {
    return ascii_lower(head).find("\r\n" + ascii_lower(name) + ":") != std::string::npos;
  }
};

inline void send_all(int c, const char* d, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::send(c, d, n, MSG_NOSIGNAL);
    if (w <= 0) return;
    d += w;
    n -= static_cast<std::size_t>(w);
  }
}

// The listening socket on a free loopback port. Each connection gets a thread that reads one
// request and hands it to `answer`, which writes the reply on the socket; the connection is
// closed after that. A connection closed before its head is complete gets no answer. Declare it
// as the last member of its owner, so that its threads end before the state they use.
class LoopbackListener {
 public:
  using Answer = std::function<void(int socket, const SeenRequest& request)>;

  explicit LoopbackListener(Answer answer) : answer_(std::move(answer)) {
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
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  ~LoopbackListener() {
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

  int port() const { return port_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  bool stopping() const { return stopping_; }

 private:
  void accept_loop() {
    while (!stopping_) {
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) {
        if (stopping_) return;
        continue;
      }
      std::lock_guard lock(m_);
      workers_.emplace_back([this, c] {
        if (auto request = read_request(c)) answer_(c, *request);
        ::shutdown(c, SHUT_WR);
        ::close(c);
      });
    }
  }

  static std::optional<SeenRequest> read_request(int c) {
    std::string in;
    char buf[65536];
    std::size_t head_end = std::string::npos;
    while (head_end == std::string::npos) {
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) return std::nullopt;
      in.append(buf, static_cast<std::size_t>(n));
      head_end = in.find("\r\n\r\n");
    }
    SeenRequest r;
    r.head = in.substr(0, head_end + 2);
    std::string length = r.header("content-length");
    std::size_t want = length.empty() ? 0 : std::stoul(length);
    while (in.size() - head_end - 4 < want) {
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      in.append(buf, static_cast<std::size_t>(n));
    }
    r.body = in.substr(head_end + 4);
    auto sp1 = r.head.find(' '), sp2 = r.head.find(' ', sp1 + 1);
    r.method = r.head.substr(0, sp1);
    r.target = r.head.substr(sp1 + 1, sp2 - sp1 - 1);
    return r;
  }

  Answer answer_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::mutex m_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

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

  std::string url(const std::string& path) const { return listener_.base() + path; }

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
  void send_body(int c, const std::string& body, std::size_t from, std::size_t count) {
    long bps = throttle_bps.load();
    std::size_t step = bps > 0 ? static_cast<std::size_t>(std::max<long>(bps / 20, 1)) : count;
    std::size_t sent = 0;
    while (sent < count && !listener_.stopping()) {
      std::size_t n = std::min(step, count - sent);
      send_all(c, body.data() + from + sent, n);
      sent += n;
      if (bps > 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  void handle(int c, const SeenRequest& request) {
    const std::string& method = request.method;
    const std::string& path = request.target;
    std::string range = request.header("range");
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
      return;
    }
    if (!found) {
      head = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      send_all(c, head.data(), head.size());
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
  }

  mutable std::mutex m_;
  std::map<std::string, Route> routes_;
  std::vector<RequestLog> log_;
  LoopbackListener listener_{[this](int c, const SeenRequest& request) { handle(c, request); }};
};

// A reply of ScriptedHttp's script.
struct ScriptedReply {
  ScriptedReply() = default;
  ScriptedReply(int s, std::string b, std::string h = "")
      : status(s), body(std::move(b)), headers(std::move(h)) {}
  int status = 200;
  std::string body;
  std::string headers;  // extra header lines, each ending in "\r\n"
};

class ScriptedHttp {
 public:
  // Without a script every request gets 200 with "{}" as JSON.
  ScriptedHttp() : ScriptedHttp({{200, "{}", "Content-Type: application/json\r\n"}}) {}
  explicit ScriptedHttp(std::vector<ScriptedReply> script) : script_(std::move(script)) {}

  std::string base() const { return listener_.base(); }

  // From now on every request gets this one reply.
  void reply(int status, std::string body, std::string type = "application/json") {
    std::lock_guard lock(m_);
    script_ = {{status, std::move(body), "Content-Type: " + type + "\r\n"}};
    next_ = 0;
    raw_.reset();
  }
  // Sends exactly this text as the reply (say, a head that promises more body than follows).
  void reply_raw(std::string text) {
    std::lock_guard lock(m_);
    raw_ = std::move(text);
  }

  std::vector<SeenRequest> seen() const {
    std::lock_guard lock(m_);
    return seen_;
  }
  SeenRequest last() const {
    std::lock_guard lock(m_);
    return seen_.empty() ? SeenRequest{} : seen_.back();
  }
  void clear() {
    std::lock_guard lock(m_);
    seen_.clear();
  }

 private:
  void handle(int c, const SeenRequest& request) {
    std::string out;
    {
      std::lock_guard lock(m_);
      seen_.push_back(request);
      if (raw_) {
        out = *raw_;
      } else {
        const ScriptedReply& r = script_[std::min(next_++, script_.size() - 1)];
        out = "HTTP/1.1 " + std::to_string(r.status) +
              " X\r\nContent-Length: " + std::to_string(r.body.size()) + "\r\nConnection: close\r\n" +
              r.headers + "\r\n" + r.body;
      }
    }
    send_all(c, out.data(), out.size());
  }

  mutable std::mutex m_;
  std::vector<ScriptedReply> script_;
  std::size_t next_ = 0;
  std::optional<std::string> raw_;
  std::vector<SeenRequest> seen_;
  LoopbackListener listener_{[this](int c, const SeenRequest& request) { handle(c, request); }};
};

}  // namespace test_support
