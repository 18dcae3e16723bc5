#pragma once
// An application handle that records what the account code asks of it.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/app_handle.hpp"

namespace account_test {

class FakeApp : public core::AppHandle {
 public:
  void emit(std::string_view event, const nlohmann::ordered_json& payload) override {
    std::lock_guard lock(m_);
    events_.emplace_back(std::string(event), payload);
    texts_.push_back(payload.dump());
    cv_.notify_all();
  }
  void request_exit(int) override {}
  void activate_main_window() override {
    std::lock_guard lock(m_);
    ++activations_;
  }
  bool has_main_window() const override { return true; }

  std::vector<std::pair<std::string, nlohmann::json>> events() {
    std::lock_guard lock(m_);
    return events_;
  }
  // Each payload as the page receives it, keys in the order they were sent.
  std::vector<std::string> payload_texts() {
    std::lock_guard lock(m_);
    return texts_;
  }
  int activations() {
    std::lock_guard lock(m_);
    return activations_;
  }
  bool wait_for_events(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, limit, [&] { return events_.size() >= n; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<std::pair<std::string, nlohmann::json>> events_;
  std::vector<std::string> texts_;
  int activations_ = 0;
};

}  // namespace account_test
