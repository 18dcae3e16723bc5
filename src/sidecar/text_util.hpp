#pragma once
// Small text helpers shared by the engine host's files.
#include <optional>
#include <string>
#include <string_view>

namespace sidecar {

// A path or text in double quotes with quotes, backslashes and control characters escaped, the
// form log lines use for paths.
std::string quote_text(std::string_view s);

// Reads an environment variable; nothing when it is unset.
std::optional<std::string> env_var(const char* name);

}  // namespace sidecar
