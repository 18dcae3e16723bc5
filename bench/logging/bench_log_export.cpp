// Log export of three 5 MiB log files through the real commands, as the page gets them:
// get_recent_runtime_logs and create_recent_logs_zip run by the dispatcher, their answers written
// as answer text, piece by piece as the bridge sends them. Side by side in each round: the floor of reading
// the same bytes and writing them as a JSON array of numbers with a plain loop, and of reading and deflating
// them with zlib. Every measurement runs in a fresh child process, so that its peak memory (VmHWM over the
// RSS it started with) is its own. Interleaved rounds, the order flipped every other round; the figures are
// medians.
//
// Then end to end, as the page waits for it: get_recent_runtime_logs sent to the real program
// without a window (halvon-driver, one JSON line per command on its stdin), from the call to the
// last byte of its answer line, interleaved with the anchor: a process (this program, started
// with --answer-floor) that reads the same request over the same kind of pipe (with the 1 MiB
// buffer the program asks for on its standard output), reads the same files and writes the same
// answer line (the same keys, the bytes as numbers, the line counts) with a table lookup per byte
// and one write per mebibyte; the order flipped every round; medians.
//
// Usage: bench_log_export [rounds]   (default 7; HALVON_BENCH_ROUNDS overrides it)
//   targets: each command <= 300 ms; get_recent_runtime_logs' peak memory against 3 x the bytes;
//   end to end <= 1.1 x the floor process.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench/rounds.hpp"
#include "core/dispatcher.hpp"
#include "core/json_bytes.hpp"
#include "logging/commands.hpp"
#include "logging/log_config.hpp"
#include "logging/log_reading.hpp"
#include "logging/logging.hpp"
#include "logging/record.hpp"
#include "logging/writer.hpp"

namespace {

namespace fs = std::filesystem;
using bench::Clock;
using bench::median;

constexpr int kFiles = 3;
constexpr double kTargetMs = 300;
constexpr double kEndToEndTarget = 1.1;

struct Sample {
  double ms = 0;
  double peak_mb = 0;
  double answer_mb = 0;
};

long status_kb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  std::size_t n = std::strlen(field);
  while (std::getline(in, line))
    if (line.compare(0, n, field) == 0) return std::atol(line.c_str() + n + 1);
  return 0;
}

// Runs `work` in a child; it answers the size of what it produced.
Sample measure(const std::function<std::size_t()>& work) {
  int fds[2];
  if (::pipe(fds) != 0) std::exit(1);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    long before_kb = status_kb("VmRSS:");
    {
      std::ofstream reset("/proc/self/clear_refs");
      reset << "5";  // the peak starts again from the current size
    }
    auto start = Clock::now();
    std::size_t size = work();
    Sample s;
    s.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    s.peak_mb = static_cast<double>(status_kb("VmHWM:") - before_kb) / 1024.0;
    s.answer_mb = static_cast<double>(size) / (1024.0 * 1024.0);
    (void)!::write(fds[1], &s, sizeof s);
    ::_exit(0);
  }
  ::close(fds[1]);
  Sample s;
  ssize_t n = ::read(fds[0], &s, sizeof s);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (n != static_cast<ssize_t>(sizeof s) || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "a measurement failed\n");
    std::exit(1);
  }
  return s;
}

std::size_t run_command(const char* name) {
  core::Dispatcher d;
  logging::register_commands(d);
  std::size_t size = 0;
  d.invoke(name, {{"limit", kFiles}}, [&](core::Result r) {
    if (!r) {
      std::fprintf(stderr, "%s failed: %s\n", name, r.error().message.c_str());
      std::exit(1);
    }
    // As the page bridge and halvon-driver send it: piece by piece, never as one whole text.
    core::write_answer(std::move(*r), [&](std::string_view piece) { size += piece.size(); });
  });
  return size;
}

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::string s;
  in.seekg(0, std::ios::end);
  s.resize(static_cast<std::size_t>(in.tellg()));
  in.seekg(0);
  in.read(s.data(), static_cast<std::streamsize>(s.size()));
  return s;
}

std::size_t floor_encode(const std::vector<fs::path>& files) {
  std::vector<std::string> contents;
  std::size_t total = 0;
  for (const auto& f : files) {
    contents.push_back(read_all(f));
    total += contents.back().size();
  }
  std::string out;
  out.reserve(total * 4 + 64 * files.size());
  out += '[';
  char buf[4];
  for (const auto& c : contents) {
    out += "{\"bytes\":[";
    for (unsigned char b : c) {
      auto r = std::to_chars(buf, buf + sizeof buf, static_cast<unsigned>(b));
      out.append(buf, r.ptr);
      out += ',';
    }
    if (!c.empty()) out.pop_back();
    out += "]},";
  }
  out.back() = ']';
  return out.size();
}

std::size_t floor_deflate(const std::vector<fs::path>& files) {
  std::size_t total = 0;
  for (const auto& f : files) {
    std::string c = read_all(f);
    uLongf room = compressBound(static_cast<uLong>(c.size()));
    std::string out(room, '\0');
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &room, reinterpret_cast<const Bytef*>(c.data()),
                  static_cast<uLong>(c.size()), 6) != Z_OK)
      std::exit(1);
    total += room;
  }
  return total;
}

// The anchor of the end-to-end figure, run as its own process: answers every request line on
// stdin with the line get_recent_runtime_logs gives for `files`, doing no more than that line
// needs. Its input is this bench's own fixed requests, so the id is the only thing read from it.
// The whole file with read(2) into memory that is not cleared first.
std::string read_plainly(const fs::path& p) {
  std::string s;
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return s;
  struct stat st {};
  if (::fstat(fd, &st) == 0)
    s.resize_and_overwrite(static_cast<std::size_t>(st.st_size), [fd](char* data, std::size_t size) {
      std::size_t done = 0;
      for (ssize_t n; done < size && (n = ::read(fd, data + done, size - done)) > 0;)
        done += static_cast<std::size_t>(n);
      return done;
    });
  ::close(fd);
  return s;
}

int answer_floor(const std::vector<fs::path>& files) {
  // ",n" for every byte value: the text of a byte after the first is one lookup and one copy.
  char digits[256][5];  // one spare byte: the copy below is always four bytes long
  unsigned char lengths[256];
  for (unsigned v = 0; v < 256; ++v) {
    digits[v][0] = ',';
    auto r = std::to_chars(digits[v] + 1, digits[v] + 4, v);
    lengths[v] = static_cast<unsigned char>(r.ptr - digits[v]);
  }
  constexpr std::size_t kChunk = 1 << 20;
  std::vector<char> buf(kChunk + 64);
  std::size_t used = 0;
  auto flush = [&] {
    for (std::size_t done = 0; done < used;) {
      ssize_t n = ::write(STDOUT_FILENO, buf.data() + done, used - done);
      if (n <= 0) ::_exit(1);
      done += static_cast<std::size_t>(n);
    }
    used = 0;
  };
  auto put = [&](std::string_view text) {
    for (char ch : text) {
      if (used == buf.size()) flush();
      buf[used++] = ch;
    }
  };
  // The same pipe as the program's: it asks for a 1 MiB pipe buffer on its standard output, so
  // that a long answer line goes over in fewer hand-overs between the two processes.
  (void)::fcntl(STDOUT_FILENO, F_SETPIPE_SZ, 1 << 20);
  std::string request, input;
  for (;;) {
    // Requests are read as the program reads them, in blocks, and taken a line at a time.
    std::size_t feed = input.find('\n');
    if (feed == std::string::npos) {
      char block[4096];
      ssize_t n = ::read(STDIN_FILENO, block, sizeof block);
      if (n <= 0) break;
      input.append(block, static_cast<std::size_t>(n));
      continue;
    }
    request.assign(input, 0, feed);
    input.erase(0, feed + 1);
    auto at = request.find("\"id\":");
    put("{\"id\":");
    put(at == std::string::npos
            ? std::string_view("null")
            : std::string_view(request).substr(at + 5, request.find_first_of(",}", at) - at - 5));
    put(",\"ok\":[");
    request.clear();
    for (std::size_t i = 0; i < files.size(); ++i) {
      std::string content = read_plainly(files[i]);
      put(i == 0 ? "{\"fileName\":\"" : ",{\"fileName\":\"");
      put(files[i].filename().string());
      put("\",\"bytes\":[");
      for (std::size_t k = 0; k < content.size();) {
        // As many bytes as surely fit before the buffer must go out, with no check per byte.
        std::size_t fit = used < kChunk ? (kChunk - used) / 4 : 0;
        if (fit == 0) {
          flush();
          continue;
        }
        const std::size_t end = std::min(content.size(), k + fit);
        if (k == 0) {  // no comma before the first number
          const auto b = static_cast<unsigned char>(content[k++]);
          std::memcpy(buf.data() + used, digits[b] + 1, 4);
          used += lengths[b] - 1u;
        }
        for (; k < end; ++k) {
          const auto b = static_cast<unsigned char>(content[k]);
          std::memcpy(buf.data() + used, digits[b], 4);
          used += lengths[b];
        }
      }
      put("],\"lineCount\":");
      put(std::to_string(logging::count_nonblank_lines(content)));
      put("}");
    }
    put("]}\n");
    flush();
  }
  return 0;
}

// halvon-driver next to this program's build tree (or under HALVON_BUILD_DIR).
fs::path driver_path() {
  if (const char* dir = std::getenv("HALVON_BUILD_DIR")) return fs::path(dir) / "halvon-driver";
  return fs::read_symlink("/proc/self/exe").parent_path().parent_path().parent_path() / "halvon-driver";
}

// The program without a window, fed one command line at a time; answers are read back whole.
class Driver {
 public:
  explicit Driver(std::vector<std::string> argv) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) std::exit(1);
    pid_ = ::fork();
    if (pid_ == 0) {
      // Its own records (debug is never written by native code) must not join the files read.
      ::setenv("HALVON_LOG_LEVELS", "debug", 1);
      ::dup2(in[0], STDIN_FILENO);
      ::dup2(out[1], STDOUT_FILENO);
      std::vector<char*> args;
      for (auto& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  ~Driver() {
    ::close(to_);
    ::close(from_);
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  // Sends one line and waits for the line that starts with `answer_start` (events and other
  // lines before it are passed over). Answers that line, without its line feed; the view holds
  // until the next call.
  std::string_view call(const std::string& line, std::string_view answer_start) {
    std::string sent = line + "\n";
    if (::write(to_, sent.data(), sent.size()) != static_cast<ssize_t>(sent.size())) std::exit(1);
    for (;;) {
      std::string_view got = next_line();
      if (got.starts_with(answer_start)) return got;
    }
  }

 private:
  // One buffer for the program's whole output, reused: the reader adds no copies of its own.
  std::string_view next_line() {
    if (start_ > 0) {
      std::memmove(buf_.data(), buf_.data() + start_, end_ - start_);
      end_ -= start_;
      start_ = 0;
    }
    std::size_t searched = 0;
    for (;;) {
      if (auto* nl = static_cast<char*>(std::memchr(buf_.data() + searched, '\n', end_ - searched))) {
        std::size_t at = static_cast<std::size_t>(nl - buf_.data());
        start_ = at + 1;
        return {buf_.data(), at};
      }
      searched = end_;
      if (buf_.size() - end_ < (1 << 20)) buf_.resize(std::max<std::size_t>(buf_.size() * 2, 1 << 22));
      ssize_t n = ::read(from_, buf_.data() + end_, buf_.size() - end_);
      if (n <= 0) {
        std::fprintf(stderr, "halvon-driver ended before answering\n");
        std::exit(1);
      }
      end_ += static_cast<std::size_t>(n);
    }
  }

  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
  std::vector<char> buf_;
  std::size_t start_ = 0, end_ = 0;
};

// Three files of just under 5 MiB of varied records, as the writer leaves them.
std::vector<fs::path> make_logs(const fs::path& dir) {
  fs::create_directories(dir);
  std::vector<fs::path> files;
  long seq = 0;
  for (int f = 0; f < kFiles; ++f) {
    fs::path p = dir / ("UTC+0000_2026-01-01-00-0" + std::to_string(f) + "Z.log");
    std::ofstream out(p, std::ios::binary);
    std::size_t size = 0;
    for (;;) {
      logging::LogInput in;
      in.level = seq % 7 == 0 ? "warn" : "info";
      in.source = seq % 3 == 0 ? "engine" : "halvon-desktop";
      in.component = "sidecar-manager";
      in.event = seq % 5 == 0 ? "turn.completed" : "sidecar.info";
      in.message = "Relayed event number " + std::to_string(seq) + " for the session, \u00e9t\u00e9 ok";
      in.sessionId = "3f2b8c1e-9a4d-4b7e-8c21-5d6f7a8b9c0d";
      in.data = {{"durationMs", seq % 1000 / 7.0}, {"bytes", seq * 31 % 65536}};
      std::string line =
          logging::format_log_line(std::move(in), "info", std::chrono::system_clock::now()) + "\n";
      if (size + line.size() > logging::kRotationBytes) break;
      out << line;
      size += line.size();
      ++seq;
    }
    files.push_back(p);
  }
  return files;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == "--answer-floor")
    return answer_floor(std::vector<fs::path>(argv + 2, argv + argc));
  const char* rounds_env = std::getenv("HALVON_BENCH_ROUNDS");
  int rounds = argc > 1 ? std::atoi(argv[1]) : rounds_env ? std::atoi(rounds_env) : 7;
  std::string pattern = (fs::temp_directory_path() / "halvon-log-export-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return 1;
  const fs::path home = pattern;
  ::setenv("HOME", home.c_str(), 1);
  ::unsetenv("USERPROFILE");
  auto files = make_logs(home / logging::app_data_dir_name() / "logs");
  double bytes_mb = 0;
  for (const auto& f : files) bytes_mb += static_cast<double>(fs::file_size(f)) / (1024.0 * 1024.0);
  std::printf("exporting %d files, %.2f MiB of log bytes, %d rounds\n", kFiles, bytes_mb, rounds);

  struct Side {
    const char* name;
    std::function<std::size_t()> work;
    std::vector<double> ms, peak;
    double answer_mb = 0;
  };
  std::vector<Side> sides = {
      {"get_recent_runtime_logs", [] { return run_command("get_recent_runtime_logs"); }, {}, {}},
      {"floor: read + number loop", [&] { return floor_encode(files); }, {}, {}},
      {"create_recent_logs_zip", [] { return run_command("create_recent_logs_zip"); }, {}, {}},
      {"floor: read + zlib deflate 6", [&] { return floor_deflate(files); }, {}, {}},
  };
  std::vector<bench::Contender> contenders;
  for (Side& s : sides)
    contenders.push_back({s.name, [&s](int) {
                            Sample m = measure(s.work);
                            s.peak.push_back(m.peak_mb);
                            s.answer_mb = m.answer_mb;
                            return m.ms;
                          }});
  auto times = bench::interleaved(contenders, rounds);
  for (std::size_t i = 0; i < sides.size(); ++i) sides[i].ms = std::move(times[i]);
  for (const auto& s : sides)
    std::printf("%-30s median %7.1f ms, peak +%6.1f MiB (%.2f x the log bytes), output %6.2f MiB\n", s.name,
                median(s.ms), median(s.peak), median(s.peak) / bytes_mb, s.answer_mb);
  double recent = median(sides[0].ms), zip = median(sides[2].ms);
  double peak_ratio = median(sides[0].peak) / bytes_mb;
  std::printf("get_recent_runtime_logs / floor: %.2f x; create_recent_logs_zip / floor: %.2f x\n",
              recent / median(sides[1].ms), zip / median(sides[3].ms));
  std::printf("get_recent_runtime_logs peak over its answer text: %.2f x\n",
              median(sides[0].peak) / sides[0].answer_mb);
  bool time_ok = recent <= kTargetMs && zip <= kTargetMs;

  // End to end through the program's command line protocol, against a process writing the same
  // answer over the same kind of pipe. One uncounted round first: each process's first answer
  // pays for its page cache, allocator and pipe set-up, which belong to neither side's steady cost.
  bool end_to_end_ok = false;
  {
    Driver driver({driver_path().string()});
    std::vector<std::string> floor_argv = {fs::read_symlink("/proc/self/exe").string(), "--answer-floor"};
    for (const auto& f : files) floor_argv.push_back(f.string());
    Driver floor_process(floor_argv);
    (void)driver.call(R"({"id":0,"cmd":"get_log_paths"})", R"({"id":0,)");  // started and answering
    const std::string request = R"({"id":1,"cmd":"get_recent_runtime_logs","args":{"limit":3}})";
    std::size_t answer_bytes = 0, floor_bytes = 0;
    auto timed_call = [&](Driver& d, std::size_t& bytes) {
      auto start = Clock::now();
      std::string_view line = d.call(request, R"({"id":1,)");
      double ms = bench::ms_since(start);
      if (!line.starts_with(R"({"id":1,"ok":[)")) {
        std::fprintf(stderr, "unexpected answer: %.*s\n",
                     static_cast<int>(std::min<std::size_t>(line.size(), 200)), line.data());
        std::exit(1);
      }
      bytes = line.size() + 1;
      return ms;
    };
    auto times = bench::interleaved(
        {{"get_recent_runtime_logs end to end", [&](int) { return timed_call(driver, answer_bytes); }},
         {"floor process, same answer", [&](int) { return timed_call(floor_process, floor_bytes); }}},
        2 * rounds + 1, /*warmup=*/1);
    // The same line, byte for byte, or the floor is measuring other work.
    if (std::string(driver.call(request, R"({"id":1,)")) != floor_process.call(request, R"({"id":1,)")) {
      std::fprintf(stderr, "the floor's answer (%zu bytes) differs from ours (%zu bytes)\n", floor_bytes,
                   answer_bytes);
      std::exit(1);
    }
    double e2e = median(times[0]), floor = median(times[1]);
    end_to_end_ok = e2e <= kEndToEndTarget * floor;
    std::printf(
        "get_recent_runtime_logs end to end: median %.1f ms (answer line %.2f MiB); floor process %.1f ms\n",
        e2e, static_cast<double>(answer_bytes) / (1024.0 * 1024.0), floor);
    bench::figure(
        "log export, 3 x 5 MB, get_recent_runtime_logs end to end (anchor: process writing the same answer) "
        "(ms)",
        e2e, floor, "<= 1.1x", end_to_end_ok);
  }

  std::printf("target <= %.0f ms each: %s; peak <= 3 x the log bytes: %s (%.2f x)\n", kTargetMs,
              time_ok ? "met" : "NOT met", peak_ratio <= 3 ? "met" : "NOT met", peak_ratio);
  std::error_code ec;
  fs::remove_all(home, ec);
  return time_ok && end_to_end_ok ? 0 : 1;
}
