/*
 * Listens on a loopback TCP port, reads the heads of HTTP requests arriving there and writes short
 * answers. A listener comes first, on the port used last time if it can be bound again;
 * serve_connections then runs one poll loop over the listener, the half-read connections and an
 * optional wake descriptor. Each accepted connection must belong to the expected user, collects
 * its head in a pending list and goes to the handler once, with either the head or an error. The
 * handler can pick the request apart with parse_http_target and without_query and reply through
 * the write_ functions. The remembered port is the only state kept between calls.
 */
#include "callback_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <vector>

#include "core/text.hpp"

namespace account {

// Closes the descriptor held so far, then takes over the other's and leaves -1 there, so one
// Socket owns it at a time. Without the self check, close() would end the very descriptor being
// kept.
Socket& Socket::operator=(Socket&& o) noexcept {
  if (this != &o) {
    close();
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}
Socket::~Socket() { close(); }
// Can be called repeatedly: fd_ becomes -1 after the first call, so the destructor does not close
// a number the system may have given out again.
void Socket::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

namespace {

// Guards g_port, which is read and written in separate short locks; no lock is held while a socket
// is being bound.
std::mutex g_port_mutex;
std::optional<uint16_t> g_port;

std::string sys_error(int err) {
  return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

// Port 0 lets the kernel pick a free one. The socket is non-blocking because serve_connections
// accepts until the backlog reports EAGAIN, and a blocking accept would hang there. On failure
// errno is turned into text before the Socket's destructor closes the descriptor and could change
// it.
core::Expected<Socket> bind_loopback(uint16_t port) {
  Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!s) return core::fail(core::ErrorCode::io, sys_error(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(s.fd(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    return core::fail(core::ErrorCode::io, sys_error(errno));
  if (::listen(s.fd(), SOMAXCONN) != 0) return core::fail(core::ErrorCode::io, sys_error(errno));
  return s;
}

}  // namespace

std::optional<uint16_t> remembered_callback_port() {
  std::lock_guard lock(g_port_mutex);
  return g_port;
}

// Tries the remembered port first and falls back to one the kernel picks; failure to reuse the old
// port is only logged. Whichever port was bound replaces the remembered one, so the next call
// tries that.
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
  // After binding port 0 only the kernel knows the real number, so it is read back from the
  // socket.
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
// Turns a point in time into a poll timeout: -1 waits without end, 0 means the time has passed.
// The cap of 1,000,000 ms keeps the count within an int, so the serving loop may wake before its
// limit and checks the clock again.
int remaining_ms(std::optional<std::chrono::steady_clock::time_point> limit) {
  if (!limit) return -1;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*limit - std::chrono::steady_clock::now())
                  .count();
  if (left <= 0) return 0;
  return left > 1'000'000 ? 1'000'000 : static_cast<int>(left);
}
}  // namespace

namespace {

enum class HeadState { More, Done };

// Takes what the connection has now into `buf`. Done when the head is complete (or the peer
// closed after sending something); an error when reading failed or nothing came at all.
core::Expected<HeadState> take_available(const Socket& conn, std::string& buf) {
  char chunk[2048];
  while (true) {
    ssize_t n = ::recv(conn.fd(), chunk, sizeof chunk, MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return HeadState::More;
      return core::fail(core::ErrorCode::io, "login callback read failed: " + sys_error(errno));
    }
    if (n == 0) {
      if (buf.empty()) return core::fail(core::ErrorCode::invalid_argument, "empty login callback request");
      return HeadState::Done;
    }
    buf.append(chunk, static_cast<std::size_t>(n));
    // The whole buffer is searched, not just the new chunk, because the blank line may be split
    // over two reads. At 65536 bytes the head counts as done even without it, which bounds what
    // one peer can make the buffer hold.
    if (buf.find("\r\n\r\n") != std::string::npos || buf.size() >= 65536) return HeadState::Done;
  }
}

core::Expected<std::string> read_timed_out() {
  return core::fail(core::ErrorCode::timeout, "login callback read failed: timed out");
}

}  // namespace

core::Expected<std::string> read_http_request(const Socket& conn,
                                              std::chrono::steady_clock::time_point deadline) {
  std::string buf;
  while (true) {
    pollfd p{conn.fd(), POLLIN, 0};
    // The remaining time is worked out anew on each pass, so the deadline covers the whole head
    // and a peer sending byte by byte does not extend it.
    int r = ::poll(&p, 1, remaining_ms(deadline));
    if (r < 0) {
      if (errno == EINTR) continue;
      return core::fail(core::ErrorCode::io, "login callback read failed: " + sys_error(errno));
    }
    if (r == 0) return read_timed_out();
    auto state = take_available(conn, buf);
    if (!state) return std::unexpected(state.error());
    if (*state == HeadState::Done) return core::text::repaired(buf);
  }
}

std::optional<uid_t> tcp_peer_uid_from_table(std::string_view table, const sockaddr_in& peer,
                                             const sockaddr_in& local) {
  // The kernel prints each address as the raw 32-bit value in hex and the port in host order.
  auto key = [](const sockaddr_in& a) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X:%04X", static_cast<unsigned>(a.sin_addr.s_addr),
                  static_cast<unsigned>(ntohs(a.sin_port)));
    return std::string(text);
  };
  const std::string want_local = key(peer), want_remote = key(local);
  std::size_t pos = 0;
  while (pos < table.size()) {
    std::size_t end = table.find('\n', pos);
    if (end == std::string_view::npos) end = table.size();
    std::istringstream fields{std::string(table.substr(pos, end - pos))};
    pos = end + 1;
    std::string slot, local_addr, remote_addr, state, queues, timer, retransmits;
    long long uid = -1;
    if (!(fields >> slot >> local_addr >> remote_addr >> state >> queues >> timer >> retransmits >> uid))
      continue;
    if (local_addr == want_local && remote_addr == want_remote && uid >= 0) return static_cast<uid_t>(uid);
  }
  return std::nullopt;
}

// Looks only at IPv4, which is what /proc/net/tcp lists. A failure at any step gives nullopt,
// which is_owner treats as a refusal.
std::optional<uid_t> tcp_peer_uid(const Socket& conn) {
  sockaddr_in peer{}, local{};
  socklen_t plen = sizeof peer, llen = sizeof local;
  if (::getpeername(conn.fd(), reinterpret_cast<sockaddr*>(&peer), &plen) != 0 || peer.sin_family != AF_INET)
    return std::nullopt;
  if (::getsockname(conn.fd(), reinterpret_cast<sockaddr*>(&local), &llen) != 0) return std::nullopt;
  std::ifstream in("/proc/net/tcp");
  if (!in) return std::nullopt;
  std::string table((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return tcp_peer_uid_from_table(table, peer, local);
}

namespace {

// A connection whose head is still incomplete. It owns the socket, and its deadline is set once on
// acceptance and not moved by later data. New entries go to the back, so index 0 is the oldest.
struct PendingConnection {
  Socket conn;
  std::string head;
  std::chrono::steady_clock::time_point deadline;
};

bool is_owner(const Socket& conn, uid_t owner) {
  auto uid = tcp_peer_uid(conn);
  if (uid && *uid == owner) return true;
  std::cerr << "[auth] refused a callback connection of "
            << (uid ? "user " + std::to_string(*uid) : std::string("an unknown user")) << "\n";
  return false;
}

}  // namespace

// Serves until the handler answers Stop, the limit passes or the wake descriptor reports
// something, all of which return success; a failing poll or accept returns an error. The limit is
// asked for on each pass, so it may move while serving. Connections still pending on return are
// closed without an answer.
core::Expected<void> serve_connections(const Listener& listener,
                                       const std::function<std::chrono::steady_clock::time_point()>& limit,
                                       const ServeOptions& options, const RequestHandler& handler) {
  using Clock = std::chrono::steady_clock;
  const uid_t owner = options.owner.value_or(::geteuid());
  std::vector<PendingConnection> pending;
  // Hands a connection to the handler and forgets it; true when serving should stop.
  auto finish = [&](std::size_t i, const core::Expected<std::string>& head) {
    // Taken out of the list before the handler runs. The local then owns the socket and closes it
    // on return if it still holds it.
    PendingConnection done = std::move(pending[i]);
    pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
    return handler(done.conn, head) == Served::Stop;
  };
  while (true) {
    auto now = Clock::now();
    auto until = limit();
    if (now >= until) return {};
    // Heads that took too long are answered as failed reads.
    for (std::size_t i = 0; i < pending.size();) {
      if (pending[i].deadline <= now) {
        if (finish(i, read_timed_out())) return {};
        // No increment here: finish erased entry i, so the next connection now sits at the same
        // index.
        continue;
      }
      ++i;
    }
    // The wait ends at the nearest deadline, so a stalled connection is answered on time even if
    // nothing else happens.
    for (const auto& p : pending) until = std::min(until, p.deadline);

    std::vector<pollfd> fds;
    fds.reserve(pending.size() + 1);
    fds.push_back({listener.socket.fd(), POLLIN, 0});
    for (const auto& p : pending) fds.push_back({p.conn.fd(), POLLIN, 0});
    // Also the index the wake descriptor gets if there is one, as it is added last.
    const std::size_t connections_end = fds.size();
    if (options.wake_fd >= 0) fds.push_back({options.wake_fd, POLLIN, 0});
    int r = ::poll(fds.data(), fds.size(), remaining_ms(until));
    if (r < 0) {
      if (errno == EINTR) continue;
      return core::fail(core::ErrorCode::io, sys_error(errno));
    }
    if (r == 0) continue;
    if (connections_end < fds.size() && fds[connections_end].revents != 0) return {};

    // Reading first: the indices of `fds` past the listener follow `pending` until it changes.
    std::vector<std::size_t> ready;
    for (std::size_t i = 1; i < connections_end; ++i)
      if (fds[i].revents != 0) ready.push_back(i - 1);
    // Goes from the highest index down, because finish erases entries and shifts those after them.
    // With 0 and 2 ready, handling 2 first leaves 0 valid.
    for (auto it = ready.rbegin(); it != ready.rend(); ++it) {
      auto state = take_available(pending[*it].conn, pending[*it].head);
      if (!state) {
        if (finish(*it, std::unexpected(state.error()))) return {};
      } else if (*state == HeadState::Done) {
        std::string head = core::text::repaired(pending[*it].head);
        if (finish(*it, head)) return {};
      }
    }

    // Everything waiting in the backlog at once, so a burst does not queue behind itself.
    while (fds[0].revents != 0) {
      // Accepted sockets are blocking again: reads never wait (MSG_DONTWAIT), writes are bounded.
      int fd = ::accept4(listener.socket.fd(), nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        // This is the normal way out of the loop: revents does not change inside it, so only an
        // empty backlog ends the accepting.
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;
        return core::fail(core::ErrorCode::io, sys_error(errno));
      }
      Socket conn(fd);
      // Answers are small; a peer that does not read them must not hold the server either.
      timeval send_limit{};
      // Splits milliseconds into seconds and microseconds: 2500 ms becomes 2 s and 500,000 µs.
      send_limit.tv_sec = options.read_deadline.count() / 1000;
      send_limit.tv_usec = static_cast<suseconds_t>(options.read_deadline.count() % 1000 * 1000);
      (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send_limit, sizeof send_limit);
      // Checked before anything is read, so another user's connection gets its refusal without
      // taking a pending place.
      if (!is_owner(conn, owner)) {
        write_foreign_peer_response(conn);
        continue;
      }
      // A full list gives up its oldest connection, answered as timed out, to make room for the
      // new one. The lower bound of 1 keeps finish(0) from running on an empty list when
      // max_pending is 0.
      if (pending.size() >= std::max<std::size_t>(options.max_pending, 1)) {
        if (finish(0, read_timed_out())) return {};
      }
      pending.push_back({std::move(conn), {}, Clock::now() + options.read_deadline});
    }
  }
}

// Returns the second word of the first line: "GET /cb?x=1 HTTP/1.1" gives "/cb?x=1". A line with
// fewer than two words gives nullopt.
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

// Sends the whole answer, going on after partial sends. MSG_NOSIGNAL turns a closed peer into an
// error instead of a SIGPIPE that could end the process. A send that runs into the socket's time
// limit also returns as an error.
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

// This and the writers below drop the send's result, so a caller does not learn whether the peer
// got the answer.
void write_json_ok_response(const Socket& conn) {
  (void)write_simple_response(conn, "HTTP/1.1 200 OK", "application/json; charset=utf-8", R"({"ok":true})");
}
void write_no_content_response(const Socket& conn) {
  (void)write_simple_response(conn, "HTTP/1.1 204 No Content", "text/plain", "");
}
void write_foreign_peer_response(const Socket& conn) {
  (void)write_simple_response(conn, "HTTP/1.1 403 Forbidden", "text/html; charset=utf-8",
                              foreign_peer_page());
}
void write_login_waiting_response(const Socket& conn) {
  (void)write_simple_response(conn, "HTTP/1.1 200 OK", "text/html; charset=utf-8", login_waiting_page());
}
// The status is 200 even when success is false; the outcome shows only in the page.
void write_login_callback_response(const Socket& conn, std::string_view locale, bool success, bool personal,
                                   std::string_view member_centre_url) {
  (void)write_simple_response(conn, "HTTP/1.1 200 OK", "text/html; charset=utf-8",
                              login_result_page(locale, success, personal, member_centre_url));
}

// "/cb?x=1" gives "/cb", and a target without "?" comes back whole. The result points into the
// caller's text and must not outlive it.
std::string_view without_query(std::string_view target) { return target.substr(0, target.find('?')); }

}  // namespace account
