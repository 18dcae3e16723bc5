#pragma once
// Reading the process environment.
#include <optional>
#include <string>

namespace core {

// The value of the variable `name` as it is, when it is set and valid UTF-8 (it may be empty).
// Reads the environment on every call, so a test's own setting is seen at once.
std::optional<std::string> env_text(const char* name);

}  // namespace core
