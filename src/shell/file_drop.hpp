#pragma once
// Files dragged onto a window reach the page as events carrying their paths:
// "shell:drag-enter", "shell:drag-over", "shell:drag-drop" ({paths, position}) and
// "shell:drag-leave" ({}).
#include <string>
#include <string_view>
#include <vector>

namespace shell {

struct WebWindow;

void attach_file_drop(WebWindow& win);

// The local paths of a text/uri-list (RFC 2483): comments and non-file URIs are skipped.
std::vector<std::string> paths_from_uri_list(std::string_view uri_list);

}  // namespace shell
