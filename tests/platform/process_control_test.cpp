#include "platform/process_control.hpp"

#include <gtest/gtest.h>

namespace platform {

using namespace core;
namespace {

TEST(ProcessControl, pid_lines_parse_like_pgrep_output) {
  struct Case {
    const char* line;
    std::optional<uint32_t> pid;
  };
  const Case cases[] = {
      {"123", 123u},      {"  42 \r", 42u}, {"+7", 7u}, {"4294967295", 4294967295u},
      {"4294967296", {}}, {"", {}},         {"-5", {}}, {"++5", {}},
      {"12a", {}},        {"1 2", {}},      {"+", {}},  {"0", 0u},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_pid_line(c.line), c.pid) << '"' << c.line << '"';
}

}  // namespace
}  // namespace platform
