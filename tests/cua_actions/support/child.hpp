#pragma once
// A child process for tests, with its standard output read line by line under a time limit.
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace cua_test {

class Child {
 public:
  // Starts argv[0] (looked up on PATH); stdout is captured, stderr inherited.
  explicit Child(std::vector<std::string> argv);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // The next line that satisfies `pred` (earlier lines are consumed), or nothing at the limit.
  std::optional<std::string> wait_line(const std::function<bool(const std::string&)>& pred,
                                       std::chrono::milliseconds limit = std::chrono::seconds(5));
  // The lines before the next line that satisfies `pred` (which is consumed too), or nothing
  // when no such line comes within the limit.
  std::optional<std::vector<std::string>> lines_until(
      const std::function<bool(const std::string&)>& pred,
      std::chrono::milliseconds limit = std::chrono::seconds(10));
  pid_t pid() const { return pid_; }
  void stop();

 private:
  std::optional<std::string> next_line(std::chrono::steady_clock::time_point deadline);
  pid_t pid_ = -1;
  int out_ = -1;
  std::string buffer_;
};

// Runs a command to its end and answers its standard output (and exit status).
struct RunResult {
  int status = -1;
  std::string out;
};
RunResult run(const std::vector<std::string>& argv, const std::string& input = {});

}  // namespace cua_test
