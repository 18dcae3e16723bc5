// Placeholder writer until the runtime log lands: records go to standard error when HALVON_DEBUG
// is set, so nothing is lost silently during development.
#include <cstdio>
#include <cstdlib>

#include "logging.hpp"

namespace logging {

std::expected<void, std::string> write_log(LogInput input) {
  if (std::getenv("HALVON_DEBUG"))
    std::fprintf(stderr, "[log] %s %s\n", input.event.c_str(), input.message.value_or("").c_str());
  return {};
}

void log_with_level(int level, std::string_view component, std::string_view event, std::string_view message) {
  LogInput in;
  in.level = level == kError ? "error" : level == kWarn ? "warn" : "info";
  in.source = std::string(kNativeSource);
  in.component = std::string(component);
  in.event = std::string(event);
  in.message = std::string(message);
  (void)write_log(std::move(in));
}

}  // namespace logging
