#include "stream_tasks.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "build_settings.hpp"
#include "core/json_bounded.hpp"
#include "core/text.hpp"
#include "cua_handoff.hpp"
#include "logging/logging.hpp"
#include "manager_log.hpp"
#include "reply_slots.hpp"
#include "text_util.hpp"

namespace sidecar {
namespace {

using nlohmann::json;

using manager_log::kComponent;
using manager_log::log_error;
using manager_log::log_info;
using manager_log::log_warn;

std::string compact(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

bool is_streaming(std::string_view event) { return event == "token" || event == "thinking"; }

// The key order of the payloads the page gets on the parsed road: the line is parsed as `json`
// and handed to emit() as the payload's type, which keeps whatever order that gives.
core::KeyOrder payload_key_order() {
  static const core::KeyOrder order = core::Json(json::parse(R"({"b":0,"a":0})")).dump() == R"({"a":0,"b":0})"
                                          ? core::KeyOrder::sorted
                                          : core::KeyOrder::as_written;
  return order;
}

void set_nonblocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// Writes every byte, retrying partial writes and waiting for room in the pipe unless `stop`
// fires. Fails with the system's error text.
core::Expected<void> write_all(int fd, std::string_view bytes, const core::StopFd& stop) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      if (!core::wait_ready(fd, POLLOUT, stop)) return core::fail(core::ErrorCode::failed, "stopped");
      continue;
    }
    if (n < 0) {
      int err = errno;
      return core::fail(core::errno_error(
          err, std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")"));
    }
    if (n == 0) return core::fail(core::ErrorCode::io, "failed to write whole buffer");
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

}  // namespace

LineReader::LineReader(int fd, const core::StopFd* stop, size_t max_line)
    : fd_(fd), stop_(stop), max_line_(max_line) {
  // With a stop descriptor the reader waits in poll() rather than in read(), so that a stop
  // request reaches it.
  if (stop_) set_nonblocking(fd_);
}

LineReader::Status LineReader::next(std::string& line) {
  std::string_view view;
  Status status = next(view);
  // A failed read leaves `line` as it was; a line that is not UTF-8 is handed out all the same.
  if (view.data()) line.assign(view);
  return status;
}

LineReader::Status LineReader::next(std::string_view& line) {
  Status status = next_unchecked(line);
  if (status == Status::Line && !core::text::is_valid(line)) return Status::Error;
  return status;
}

void LineReader::make_room() {
  // Keep only the unfinished line before reading more.
  if (start_ > 0) {
    std::memmove(buffer_.get(), buffer_.get() + start_, size_ - start_);
    size_ -= start_;
    scanned_ -= std::min(scanned_, start_);
    start_ = 0;
  }
  if (capacity_ - size_ >= kReadChunk) return;
  // Not zero-filled: read() writes the bytes before anyone looks at them.
  size_t capacity = std::max(capacity_ * 2, size_ + kReadChunk);
  std::unique_ptr<char[]> bigger(new char[capacity]);
  if (size_ > 0) std::memcpy(bigger.get(), buffer_.get(), size_);
  buffer_ = std::move(bigger);
  capacity_ = capacity;
}

void LineReader::release_buffer() {
  buffer_.reset();  // the memory itself goes back, not just the length
  capacity_ = size_ = start_ = scanned_ = 0;
}

LineReader::Status LineReader::next_unchecked(std::string_view& line) {
  for (;;) {
    const char* data = buffer_.get();
    if (discarding_) {
      if (const void* nl = size_ > start_ ? std::memchr(data + start_, '\n', size_ - start_) : nullptr) {
        discarding_ = false;
        start_ = scanned_ = static_cast<size_t>(static_cast<const char*>(nl) - data) + 1;
        continue;
      }
      start_ = scanned_ = size_ = 0;
      if (eof_) return Status::End;
    }
    // Only the bytes read since the last look can hold the next line end.
    size_t from = std::max(start_, scanned_);
    const void* found = size_ > from ? std::memchr(data + from, '\n', size_ - from) : nullptr;
    if (found || (eof_ && start_ < size_)) {
      size_t nl = found ? static_cast<size_t>(static_cast<const char*>(found) - data) : size_;
      size_t stop = nl;
      if (found && stop > start_ && data[stop - 1] == '\r') --stop;
      size_t line_start = start_;
      start_ = found ? nl + 1 : size_;
      scanned_ = start_;
      // The read that brought the line's end may also have taken it over the limit.
      if (stop - line_start > max_line_) return Status::TooLong;
      line = std::string_view(data + line_start, stop - line_start);
      return Status::Line;
    }
    if (eof_) return Status::End;
    if (!discarding_ && size_ - start_ > max_line_) {
      discarding_ = true;
      release_buffer();
      return Status::TooLong;
    }
    scanned_ = size_;
    make_room();
    ssize_t n;
    for (;;) {
      n = ::read(fd_, buffer_.get() + size_, capacity_ - size_);
      if (n >= 0) break;
      if (errno == EINTR) continue;
      if (errno != EAGAIN || !stop_) break;
      if (core::wait_ready(fd_, POLLIN, *stop_)) continue;
      return Status::Stopped;
    }
    if (n < 0) return Status::Error;
    size_ += static_cast<size_t>(n);
    if (n == 0) eof_ = true;
  }
}

bool RelayLogSampler::should_log(const std::string& name) {
  Clock::time_point now = now_();
  auto it = last_logged_.find(name);
  if (it != last_logged_.end()) {
    if (now - it->second < interval_) return false;
    it->second = now;
    return true;
  }
  // Names come from the engine: an endless supply of new ones must not grow the table forever.
  if (last_logged_.size() >= kMaxNames) last_logged_.clear();
  last_logged_.emplace(name, now);
  return true;
}

bool is_valid_event_name(std::string_view name) {
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
              c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

void StdoutLineHandler::handle(std::string_view line) { (void)handle_line(line, true); }

bool StdoutLineHandler::handle_unchecked(std::string_view line) { return handle_line(line, false); }

bool StdoutLineHandler::handle_line(std::string_view line, bool checked) {
  // Most lines are events for the page. Their data goes out as compact text written straight from
  // the line, byte for byte what parsing and dumping it would give; only lines of another shape,
  // the events handled here and debug mode (which logs the data) take the parsed road. A line
  // taken apart is valid UTF-8 throughout and not blank, so only the others need those checks.
  bool split = !debug_ && core::split_event_line(line, split_, payload_key_order(), core::kMaxJsonDepth);
  if (!split) {
    if (core::text::trim(line).empty()) return true;
    if (!checked && !core::text::is_valid(line)) return false;
  }
  if (split && relay_directly(split_)) return true;
  auto parsed = core::parse_json_bounded(line);
  if (!parsed) {
    log_warn("Sidecar stdout (non-JSON): " + std::string(line));
    return true;
  }
  json& msg = *parsed;
  std::string event = "unknown";
  json data;
  if (msg.is_object()) {
    if (auto it = msg.find("event"); it != msg.end() && it->is_string()) event = it->get<std::string>();
    if (auto it = msg.find("data"); it != msg.end()) data = std::move(*it);
  }

  if (auto kind = reply_kind_for_event(event)) {
    resolve_pending_response(*kind, data);
  } else if (event == "pong") {
    // The engine host's own liveness check; nothing for the page.
    note_pong(data);
    return true;
  } else if (event == "__halvonLog") {
    auto record = logging::decode_log_input(data);
    if (!record) {
      log_warn("Invalid sidecar log payload: " + record.error().message);
    } else if (auto written = logging::write_log(std::move(*record)); !written) {
      log_error("Failed to write sidecar log: " + written.error().message);
    }
    return true;
  } else if (event == "cuaAction") {
    std::string action, request_id;
    json params = json::object();
    if (data.is_object()) {
      if (auto it = data.find("action"); it != data.end() && it->is_string()) action = it->get<std::string>();
      if (auto it = data.find("requestId"); it != data.end() && it->is_string())
        request_id = it->get<std::string>();
      if (auto it = data.find("params"); it != data.end()) params = std::move(*it);
    }
    log_info("[CUA-native] Intercepted cuaAction: action=" + action + " requestId=" + request_id);
    submit_cua_action(std::move(action), std::move(request_id), std::move(params), sender_);
    return true;
  }
  relay(event, data);
  return true;
}

const StdoutLineHandler::Route& StdoutLineHandler::route_for(std::string_view event) {
  // A stream is mostly one name over and over: the last one is checked first.
  if (last_route_ && event == last_route_->first) return last_route_->second;
  auto it = routes_.find(event);
  if (it == routes_.end()) {
    // Names come from the engine: an endless supply of new ones must not grow the table forever.
    if (routes_.size() >= kMaxRoutes) routes_.clear();
    Route route;
    route.name = "sidecar:";
    route.name += event;
    route.handled_here =
        reply_kind_for_event(event) || event == "pong" || event == "__halvonLog" || event == "cuaAction";
    route.valid_name = is_valid_event_name(route.name);
    route.streaming = is_streaming(event);
    route.sampled = !route.streaming && event != "status";
    it = routes_.emplace(std::string(event), std::move(route)).first;
  }
  last_route_ = &*it;
  return it->second;
}

bool StdoutLineHandler::relay_directly(const core::EventLine& line) {
  const Route& route = route_for(line.event);
  if (route.handled_here) return false;
  if (announce(route, nullptr)) app_.emit_dumped(route.name, line.data);
  return true;
}

void StdoutLineHandler::relay(const std::string& event, const json& data) {
  const Route& route = route_for(event);
  if (!announce(route, &data)) return;
  app_.emit(route.name, data);
  if (debug_ && !route.streaming) log_info("  -> emit OK");
}

bool StdoutLineHandler::announce(const Route& route, const json* data) {
  if (debug_ && data)
    log_info("Emitting event: " + route.name + " data=" + compact(logging::redact_value(*data)));
  else if (route.sampled && sampler_.should_log(route.name))
    log_info("Emitting event: " + route.name);
  if (!route.valid_name) {
    log_error(
        "  -> emit FAILED: Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
    return false;
  }
  return true;
}

void run_stdout_reader(int fd, core::AppHandle& app, StdinSender sender,
                       const std::shared_ptr<ExitSignal>& exit, bool debug, uint32_t pid,
                       const std::stop_token& stop) {
  StdoutLineHandler handler(app, std::move(sender), debug);
  std::optional<core::StopFd> stop_fd;
  if (stop.stop_possible()) stop_fd.emplace(stop);
  LineReader reader(fd, stop_fd ? &*stop_fd : nullptr);
  std::string_view line;
  LineReader::Status status;
  while ((status = reader.next_unchecked(line)) == LineReader::Status::Line ||
         status == LineReader::Status::TooLong) {
    if (status == LineReader::Status::TooLong) {
      log_warn("Sidecar stdout line over " + std::to_string(LineReader::kDefaultMaxLine) + " bytes dropped");
    } else if (!handler.handle_unchecked(line)) {
      status = LineReader::Status::Error;  // not UTF-8: a failed read
      break;
    }
  }
  ::close(fd);
  // An engine stopped because the program is ending has not crashed.
  if (status != LineReader::Status::Stopped && !shutting_down()) {
    log_warn("Sidecar stdout stream closed pid=" + std::to_string(pid) + " \u2014 process may have exited");
    app.emit("sidecar:crashed", json{{"message", "Sidecar process exited unexpectedly"}});
  }
  exit->set();
  handler.drop_sender();
}

void start_stdout_reader(core::ThreadSet& threads, int fd, core::AppHandle& app, StdinSender sender,
                         std::shared_ptr<ExitSignal> exit, bool debug, uint32_t pid) {
  threads.start([fd, &app, sender = std::move(sender), exit = std::move(exit), debug,
                 pid](const std::stop_token& stop) mutable {
    run_stdout_reader(fd, app, std::move(sender), exit, debug, pid, stop);
  });
}

void start_stderr_reader(core::ThreadSet& threads, int fd, core::AppHandle& app,
                         std::shared_ptr<ExitSignal> exit, uint32_t pid) {
  threads.start([fd, &app, exit = std::move(exit), pid](const std::stop_token& stop) {
    bool debug = logging::debug_stderr_enabled();
    core::StopFd stop_fd(stop);
    LineReader reader(fd, &stop_fd);
    std::string line;
    LineReader::Status status;
    while ((status = reader.next(line)) == LineReader::Status::Line ||
           status == LineReader::Status::TooLong) {
      if (status == LineReader::Status::TooLong) {
        log_warn("Sidecar stderr line over " + std::to_string(LineReader::kDefaultMaxLine) +
                 " bytes dropped");
        continue;
      }
      log_warn("Sidecar stderr: " + line);
      if (debug) app.emit("sidecar:debug", json{{"message", line}, {"source", "sidecar-stderr"}});
    }
    ::close(fd);
    if (status != LineReader::Status::Stopped && !shutting_down()) {
      log_warn("Sidecar stderr stream closed pid=" + std::to_string(pid) + " \u2014 process may have exited");
      if (debug)
        app.emit("sidecar:debug",
                 json{{"message", "Sidecar process exited (stderr stream closed)"}, {"source", "sidecar"}});
    }
    exit->set();
  });
}

void start_stdin_writer(core::ThreadSet& threads, int fd, std::shared_ptr<LineQueue> queue) {
  threads.start([fd, queue = std::move(queue)](const std::stop_token& stop) {
    // A stop ends the wait for the next line; what is still queued is for an engine being stopped.
    std::stop_callback end_queue(stop, [queue] { queue->close_receiver(); });
    core::StopFd stop_fd(stop);
    set_nonblocking(fd);
    std::string failure;
    while (auto text = queue->receive()) {
      if (auto w = write_all(fd, *text, stop_fd); !w) {
        failure = "Failed to write to sidecar stdin: " + w.error().message;
        break;
      }
      if (auto w = write_all(fd, "\n", stop_fd); !w) {
        failure = "Failed to write newline: " + w.error().message;
        break;
      }
    }
    ::close(fd);
    queue->close_receiver();
    // Logged once the queue is closed: from then on every request fails to send and goes to the
    // next engine, so whoever reads this line knows that no later request is lost in this one.
    if (!failure.empty() && !stop.stop_requested()) log_error(failure);
  });
}

}  // namespace sidecar
