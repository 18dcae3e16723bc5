/*
 * Copies an environment variable out as text, treating one with invalid UTF-8 as unset.
 */
#include "core/env.hpp"

#include <cstdlib>

#include "core/text.hpp"

namespace core {

std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !text::is_valid(value)) return std::nullopt;
  return std::string(value);
}

}  // namespace core
