#include "core/threads.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>

namespace core {

ThreadSet::~ThreadSet() { stop(); }

void ThreadSet::start(std::function<void(std::stop_token)> body) {
  // Finished threads are joined when `done` goes, after the lock: each has left its body already.
  std::vector<Entry> done;
  std::lock_guard lock(mutex_);
  std::erase_if(threads_, [&](Entry& e) {
    if (!e.finished->load()) return false;
    done.push_back(std::move(e));
    return true;
  });
  auto finished = std::make_shared<std::atomic<bool>>(false);
  std::jthread thread([finished, body = std::move(body)](std::stop_token stop) {
    body(std::move(stop));
    finished->store(true);
  });
  if (stopping_) thread.request_stop();
  threads_.push_back({std::move(finished), std::move(thread)});
}

void ThreadSet::stop() {
  std::vector<Entry> all;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (auto& e : threads_) e.thread.request_stop();
    all.swap(threads_);
  }
  all.clear();  // joins
}

std::size_t ThreadSet::running() const {
  std::lock_guard lock(mutex_);
  std::size_t n = 0;
  for (const auto& e : threads_) n += e.finished->load() ? 0 : 1;
  return n;
}

StopFd::StopFd(const std::stop_token& token) : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (fd_ >= 0) on_stop_.emplace(token, std::function<void()>([fd = fd_] { (void)!::eventfd_write(fd, 1); }));
}

StopFd::~StopFd() {
  on_stop_.reset();  // waits for a callback in progress before the descriptor goes
  if (fd_ >= 0) ::close(fd_);
}

bool wait_ready(int fd, short events, const StopFd& stop) {
  for (;;) {
    pollfd fds[2] = {{fd, events, 0}, {stop.fd(), POLLIN, 0}};
    int n = ::poll(fds, stop.fd() >= 0 ? 2 : 1, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return true;  // let the read or write report it
    if (fds[1].revents & POLLIN) return false;
    if (fds[0].revents) return true;
  }
}

}  // namespace core
