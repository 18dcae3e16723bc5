#pragma once
// The MIME type an embedded file is served with. A module script served with anything but a
// script type is refused by the web view, so the table must be right for every kind the front-end
// build emits.
#include <string_view>

namespace app_config {

// From the extension (case-insensitive); for an unknown extension, from the content: UTF-8 text
// without NUL bytes is "text/plain", anything else "application/octet-stream".
std::string_view mime_for(std::string_view path, std::string_view content);

}  // namespace app_config
