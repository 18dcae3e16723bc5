#pragma once
// The updater's log records (component "updater"), with every URL in a message masked.
#include <string>
#include <string_view>

namespace update {

void log_update_info(std::string_view message);
void log_update_error(std::string_view message);

// Masks the user name and password of every http(s) URL in `text` and the value of each query
// parameter, so credentials and signed-URL tokens never reach a log file.
std::string mask_urls(std::string_view text);

}  // namespace update
