#pragma once
// Small text helpers shared by the engine host's files.
#include <optional>
#include <string>
#include <string_view>

#include "core/text.hpp"

namespace sidecar {

// UTF-8 checks and repair are the runtime log's.
inline bool is_valid_utf8(std::string_view s) { return core::text::is_valid(s); }
inline std::string utf8_lossy(std::string_view s) { return core::text::repaired(s); }

std::string_view trim(std::string_view s);
std::string ascii_lower(std::string_view s);

// A path or text in double quotes with quotes, backslashes and control characters escaped, the
// form log lines use for paths.
std::string quote_text(std::string_view s);

// Reads an environment variable; nothing when it is unset.
std::optional<std::string> env_var(const char* name);

}  // namespace sidecar
