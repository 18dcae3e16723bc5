#include "indicator.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "actions.hpp"
#include "cua_actions.hpp"
#include "indicator_source.hpp"
#include "core/atomic_file.hpp"
#include "core/paths.hpp"
#include "core/process.hpp"

extern char** environ;

namespace cua_actions {
namespace {

bool owned_and_private(const struct stat& st) { return st.st_uid == geteuid() && !(st.st_mode & (S_IWGRP | S_IWOTH)); }

}  // namespace

std::string indicator_dir() {
  auto home = core::paths::home_dir();
  std::string dir = (home && !home->empty() ? home->string() : std::string("/tmp")) +
                    "/Library/Application Support/io.halvon.beta";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  // A umask of 002 would leave the folder group-writable, and the helper is only built and run
  // from a folder nobody else may change.
  struct stat st{};
  if (stat(dir.c_str(), &st) == 0 && st.st_uid == geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)))
    chmod(dir.c_str(), st.st_mode & 07755);
  return dir;
}

std::string indicator_path() { return indicator_dir() + "/halvon-click-indicator"; }

void ensure_indicator_binary() {
  std::string bin = indicator_path();
  struct stat st{};
  if (lstat(bin.c_str(), &st) == 0) return;  // never rebuilt once there, whatever it holds
  std::string dir = indicator_dir();
  // Building in a folder someone else controls would let them swap the source under the
  // compiler; such a folder gets no indicator.
  if (stat(dir.c_str(), &st) != 0 || !owned_and_private(st)) return;
  std::string src = bin + ".c";
  std::string tmp = bin + ".build";
  // Replaces whatever has the name, a link included, instead of writing through it.
  if (!core::write_file_atomically(src, kIndicatorSource, 0600)) return;
  unlink(tmp.c_str());
  (void)core::run_capture({"cc", "-O2", "-o", tmp, src, "-lX11", "-lXext"});
  // Moved into place only once complete, so a click never starts a half-written file.
  if (access(tmp.c_str(), F_OK) == 0) {
    chmod(tmp.c_str(), 0755);
    if (rename(tmp.c_str(), bin.c_str()) != 0) unlink(tmp.c_str());
  }
  unlink(src.c_str());
}

std::expected<int, std::string> open_trusted_indicator(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  struct stat st{};
  std::string refusal;
  if (fstat(fd, &st) != 0) refusal = std::strerror(errno);
  else if (!S_ISREG(st.st_mode)) refusal = "the indicator is not a regular file";
  else if (st.st_uid != geteuid()) refusal = "the indicator is not owned by the current user";
  else if (st.st_mode & (S_IWGRP | S_IWOTH)) refusal = "the indicator is writable by other users";
  if (!refusal.empty()) {
    close(fd);
    return std::unexpected(refusal);
  }
  return fd;
}

void show_click_indicator(double x, double y) {
  auto fd = open_trusted_indicator(indicator_path());
  if (!fd) {
    std::fprintf(stderr, "[CUA-indicator] Failed to spawn: %s\n", fd.error().c_str());
    return;
  }
  std::string sx = shortest(x), sy = shortest(y), name = "halvon-click-indicator";
  char* argv[] = {name.data(), sx.data(), sy.data(), nullptr};
  // The exec error, if any, comes back through a pipe that closes on a successful exec.
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    close(*fd);
    return;
  }
  // The file checked above is the one run: exec goes through the same descriptor.
  pid_t pid = fork();
  if (pid == 0) {
    fexecve(*fd, argv, environ);
    int err = errno;
    (void)!write(report[1], &err, sizeof err);
    _exit(127);
  }
  close(report[1]);
  close(*fd);
  if (pid < 0) {
    std::fprintf(stderr, "[CUA-indicator] Failed to spawn: %s\n", std::strerror(errno));
    close(report[0]);
    return;
  }
  int err = 0;
  if (read(report[0], &err, sizeof err) == static_cast<ssize_t>(sizeof err))
    std::fprintf(stderr, "[CUA-indicator] Failed to spawn: %s\n", std::strerror(err));
  close(report[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace cua_actions
