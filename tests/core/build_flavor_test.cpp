/*
 * Checks by table that letter case and surrounding white space do not matter and that a blank name
 * counts as production, while "prod-1" shows that a mere prefix does not match.
 */
#include "core/build_flavor.hpp"

#include <gtest/gtest.h>

namespace {

TEST(BuildFlavor, only_prod_production_and_empty_environments_are_production) {
  struct Case {
    const char* environment;
    bool production;
  } cases[] = {
      {"prod", true}, {" PROD ", true}, {"production", true}, {"Production\n", true}, {"", true},
      {"  ", true},   {"test", false},  {"dev", false},       {"staging", false},     {"prod-1", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(core::build::is_production_environment(c.environment), c.production)
        << '"' << c.environment << '"';
}

}  // namespace
