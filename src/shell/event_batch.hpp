#pragma once
// The events waiting to be pushed into the page. One push is one message to the page; a burst is
// cut into pushes of bounded size, so that no single message grows without limit while a stream
// runs fast, and no event is ever dropped to keep within the bound.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

class EventBatch {
 public:
  // Most event text one push carries; a single event larger than this goes alone.
  static constexpr std::size_t kDefaultMaxPushBytes = std::size_t{4} << 20;

  explicit EventBatch(std::size_t max_push_bytes = kDefaultMaxPushBytes) : max_push_bytes_(max_push_bytes) {}

  // Appends one serialised ["event", payload] item.
  void add(std::string_view item);
  bool empty() const { return pushes_.empty(); }
  // Every push's comma-joined items, in the order the events came, leaving the batch empty.
  std::vector<std::string> take();

 private:
  std::size_t max_push_bytes_;
  std::vector<std::string> pushes_;
};

// The JSON text of one push: its items as a list, which the page's delivery function receives.
std::string delivery_list(std::string_view items);

}  // namespace shell
