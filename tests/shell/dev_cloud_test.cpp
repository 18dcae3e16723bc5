// The development cloud's addresses handed to the page: only http(s) addresses, as one literal.
#include <gtest/gtest.h>

#include <string>

#include "shell/shell_state.hpp"

namespace {

// Entries that are not http(s) addresses are dropped one by one, and when none is left the script
// is empty, not an empty object.
TEST(DevCloudScript, hands_over_http_addresses_only_as_a_safe_literal) {
  struct Case {
    const char* handed;
    std::string want;
  };
  const std::string head = "Object.defineProperty(window, '__halvonDevCloud', { value: Object.freeze(";
  const Case cases[] = {
      {R"j({"identity":"http://127.0.0.1:27880","accountCentre":"http://127.0.0.1:28081","cloud":"x"})j",
       head + R"j({"accountCentre":"http://127.0.0.1:28081","identity":"http://127.0.0.1:27880"}) });)j"},
      {R"j({"identity":"http://h/</script>\u2028"})j",
       head + R"j({"identity":"http://h/\u003c/script>\u2028"}) });)j"},
      {R"j({"identity":"javascript:alert(1)","accountCentre":7})j", ""},
      {"not json", ""},
      {"", ""},
      {nullptr, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(shell::dev_cloud_script(c.handed), c.want) << (c.handed ? c.handed : "null");
}

}  // namespace
