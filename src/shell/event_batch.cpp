/*
 * Joins event texts with commas into size-capped strings, and brackets such a string into a JSON
 * list.
 */
#include "event_batch.hpp"

#include <utility>

namespace shell {

void EventBatch::add(std::string_view item) {
  // The 1 counts the comma: with a limit of 10, items of 4 and 5 bytes share a push, 4 and 6 do
  // not.
  if (pushes_.empty() || pushes_.back().size() + 1 + item.size() > max_push_bytes_) {
    pushes_.emplace_back(item);
    return;
  }
  pushes_.back() += ',';
  pushes_.back() += item;
}

std::vector<std::string> EventBatch::take() { return std::exchange(pushes_, {}); }

std::string delivery_list(std::string_view items) {
  std::string list;
  list.reserve(items.size() + 2);
  list += '[';
  list += items;
  list += ']';
  return list;
}

}  // namespace shell
