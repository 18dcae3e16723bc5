#pragma once
// The three tasks that serve one engine process: the stdin writer, the stdout reader (reply
// answers, engine log records, computer-use requests, relayed events) and the stderr reader.
// Each runs on a thread of the engine host's ThreadSet, owns the descriptor it was given, and ends
// when its stream ends or a stop is requested.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/app_handle.hpp"
#include "core/json_dumped.hpp"
#include "core/threads.hpp"
#include "line_queue.hpp"

namespace sidecar {

// Reads lines from a descriptor, as much as a pipe holds (64 KiB) at a time. "\n" and a "\r"
// before it are removed; a last line without "\n" still counts. A line that grows past
// `max_line` bytes is not held: the reader answers TooLong once and throws the rest of that line
// away as it arrives.
class LineReader {
 public:
  enum class Status { Line, TooLong, End, Error, Stopped };
  // Big enough for any message the engine sends, small enough that a runaway line cannot take
  // the machine's memory.
  static constexpr size_t kDefaultMaxLine = size_t{64} << 20;
  // What one read asks for: a default pipe's whole buffer, so that a busy stream costs one
  // system call per 64 KiB.
  static constexpr size_t kReadChunk = size_t{64} << 10;
  // With `stop`, a wait for more bytes ends as Stopped once it fires.
  explicit LineReader(int fd, const core::StopFd* stop = nullptr, size_t max_line = kDefaultMaxLine);
  // A line that is not valid UTF-8 is an Error, as is a failed read.
  Status next(std::string& line);
  // The same, with the line left in the reader's buffer: `line` is valid until the next call.
  Status next(std::string_view& line);
  // The same without the UTF-8 check, for a caller that checks each line as it reads it anyway.
  Status next_unchecked(std::string_view& line);

 private:
  void make_room();
  void release_buffer();
  int fd_;
  const core::StopFd* stop_;
  std::unique_ptr<char[]> buffer_;
  size_t capacity_ = 0;
  size_t size_ = 0;  // bytes read into buffer_
  size_t start_ = 0;
  size_t scanned_ = 0;
  size_t max_line_;
  bool eof_ = false;
  bool discarding_ = false;
};

// Which relayed events get an "Emitting event" record outside debug mode: the first of each name,
// then at most one per name and interval. A busy engine's relayed events thus cost no file write
// each, while every kind of event still shows up in the log.
class RelayLogSampler {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kMaxNames = 256;

  explicit RelayLogSampler(std::chrono::milliseconds interval = std::chrono::seconds(10),
                           std::function<Clock::time_point()> now = Clock::now)
      : interval_(interval), now_(std::move(now)) {}
  bool should_log(const std::string& name);

 private:
  std::chrono::milliseconds interval_;
  std::function<Clock::time_point()> now_;
  std::unordered_map<std::string, Clock::time_point> last_logged_;
};

// The per-line logic of the stdout reader, apart from the stream, so that it can be driven by
// tests and benchmarks.
class StdoutLineHandler {
 public:
  StdoutLineHandler(core::AppHandle& app, StdinSender sender, bool debug)
      : app_(app), sender_(std::move(sender)), debug_(debug) {}
  // Handles one line that is valid UTF-8.
  void handle(std::string_view line);
  // Handles one line not yet checked: answers false, having done nothing, when it is not UTF-8.
  bool handle_unchecked(std::string_view line);
  void drop_sender() { sender_.reset(); }

 private:
  // What becomes of the events of one name, worked out at its first event.
  struct Route {
    std::string name;  // the page's name: "sidecar:" and the engine's
    bool handled_here = false;
    bool valid_name = false;
    bool streaming = false;
    bool sampled = false;  // logged through the sampler outside debug mode
  };
  struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };
  static constexpr size_t kMaxRoutes = 256;
  bool handle_line(std::string_view line, bool checked);
  const Route& route_for(std::string_view event);
  bool relay_directly(const core::EventLine& line);
  void relay(const std::string& event, const nlohmann::json& data);
  bool announce(const Route& route, const nlohmann::json* data);
  core::AppHandle& app_;
  StdinSender sender_;
  bool debug_;
  RelayLogSampler sampler_;
  core::EventLine split_;  // kept between lines, so its memory is reused
  std::unordered_map<std::string, Route, NameHash, std::equal_to<>> routes_;
  const std::pair<const std::string, Route>* last_route_ = nullptr;
};

// Whether the page accepts `name` as an event name: letters, digits, "-", "/", ":" and "_".
bool is_valid_event_name(std::string_view name);

// Starts the three tasks on threads of `threads`; each closes its descriptor when it ends. A
// reader whose stream ends sets the exit signal and, unless it was stopped or the program is
// ending, reports the engine's end.
void start_stdin_writer(core::ThreadSet& threads, int fd, std::shared_ptr<LineQueue> queue);
void start_stdout_reader(core::ThreadSet& threads, int fd, core::AppHandle& app, StdinSender sender,
                         std::shared_ptr<ExitSignal> exit, bool debug, uint32_t pid);
void start_stderr_reader(core::ThreadSet& threads, int fd, core::AppHandle& app,
                         std::shared_ptr<ExitSignal> exit, uint32_t pid);

// The stdout reader's body, run on the calling thread (used by the benchmark).
void run_stdout_reader(int fd, core::AppHandle& app, StdinSender sender,
                       const std::shared_ptr<ExitSignal>& exit, bool debug, uint32_t pid,
                       const std::stop_token& stop = {});

// Whether the program is ending (the engine host's begin_shutdown() was called).
bool shutting_down();

}  // namespace sidecar
