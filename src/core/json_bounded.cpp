#include "core/json_bounded.hpp"

#include <vector>

namespace core {

Expected<nlohmann::json> parse_json_bounded(std::string_view text, int max_depth) {
  // A first pass over the bytes counts bracket depth outside strings. It is cheap and runs before
  // the parser builds anything, so a deep document never reaches the recursive parts of the tree.
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
      continue;
    }
    if (c == '"')
      in_string = true;
    else if (c == '[' || c == '{') {
      if (++depth > max_depth)
        return fail(ErrorCode::invalid_argument,
                    "JSON nesting is deeper than " + std::to_string(max_depth) + " levels");
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  try {
    return nlohmann::json::parse(text.begin(), text.end());
  } catch (const nlohmann::json::exception& e) {
    return fail(ErrorCode::invalid_argument, e.what());
  }
}

int json_depth(const nlohmann::json& value) {
  // Iterative walk: this runs on values whose depth we do not trust yet.
  int deepest = 0;
  std::vector<std::pair<const nlohmann::json*, int>> stack{{&value, 0}};
  while (!stack.empty()) {
    auto [node, d] = stack.back();
    stack.pop_back();
    if (!node->is_structured()) continue;
    deepest = std::max(deepest, d + 1);
    for (const auto& child : *node) stack.emplace_back(&child, d + 1);
  }
  return deepest;
}

}  // namespace core
