/*
 * Runs a blocking server on its own thread, so a test can point a real client at base() and then
 * compare what arrived through seen(). The constructor listens before the thread starts, so
 * clients may connect as soon as it returns. Connections are served one after another, one request
 * each: read head and body, record, reply, close. The script must hold at least one reply. The
 * destructor shuts the socket down to wake the waiting accept, then joins.
 */
#pragma once
// A scripted HTTP server on 127.0.0.1 for client tests: answers each request with the next
// scripted reply (the last one repeats) and records what it received.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace halvon_test {

struct ScriptedReply {
  ScriptedReply() = default;
  ScriptedReply(int s, std::string b, std::string h = "")
      : status(s), body(std::move(b)), headers(std::move(h)) {}
  int status = 200;
  std::string body;
  std::string headers;  // extra header lines, each ending in "\r\n"
};

struct SeenRequest {
  std::string head;
  std::string body;
};

class FakeHttpServer {
 public:
  explicit FakeHttpServer(std::vector<ScriptedReply> script) : script_(std::move(script)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 16);
    // The address was bound with port 0, so the system picked a free port, which is read back
    // here.
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~FakeHttpServer() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<SeenRequest> seen() {
    // The server thread may be adding a request, so the copy is made under the lock.
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  void serve() {
    while (!stop_) {
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      std::string data;
      char buf[65536];
      std::size_t head_end = std::string::npos;
      std::size_t want = 0;
      for (;;) {
        ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        data.append(buf, static_cast<std::size_t>(n));
        if (head_end == std::string::npos && (head_end = data.find("\r\n\r\n")) != std::string::npos) {
          auto pos = data.find("Content-Length: ");
          if (pos == std::string::npos) pos = data.find("content-length: ");
          // 16 is the length of the header name with its colon and space. A match beyond head_end
          // lies in the body and does not count.
          want = pos != std::string::npos && pos < head_end ? std::stoul(data.substr(pos + 16)) : 0;
        }
        // The 4 is the blank line after the head: a head of 100 bytes with a body of 5 is complete
        // at 109.
        if (head_end != std::string::npos && data.size() >= head_end + 4 + want) break;
      }
      ScriptedReply reply;
      {
        std::lock_guard lock(mutex_);
        // A connection that ends before its head is complete is not recorded, yet it still uses up
        // a reply.
        if (head_end != std::string::npos)
          seen_.push_back({data.substr(0, head_end), data.substr(head_end + 4)});
        // With two replies the places used are 0, 1, 1 and so on.
        reply = script_[std::min(next_++, script_.size() - 1)];
      }
      std::string out = "HTTP/1.1 " + std::to_string(reply.status) +
                        " X\r\nContent-Length: " + std::to_string(reply.body.size()) +
                        "\r\nConnection: close\r\n" + reply.headers + "\r\n" + reply.body;
      ::send(c, out.data(), out.size(), MSG_NOSIGNAL);
      ::close(c);
    }
  }

  std::vector<ScriptedReply> script_;
  std::vector<SeenRequest> seen_;
  std::size_t next_ = 0;
  std::mutex mutex_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace halvon_test
