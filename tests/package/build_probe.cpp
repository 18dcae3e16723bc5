// Prints what this build is, as one JSON object, so that a test can check a package's flavor by
// building this small program in the package's configuration instead of the whole application.
// It is built from the one object that holds the build's settings and the app home naming. Each
// argument names a switch for tests; "switches" tells what the build reads for it.
#include <iostream>
#include <nlohmann/json.hpp>

#include "core/build_flavor.hpp"
#include "logging/logging.hpp"

int main(int argc, char** argv) {
  const auto update = core::build::update_metadata();
  nlohmann::ordered_json out = {
      {"appHome", logging::app_data_dir_name()},
      {"environment", core::build::environment()},
      {"edition", core::build::edition()},
      {"production", core::build::is_production()},
      {"testSwitches", core::build::has_test_switches()},
      {"version", core::build::app_version()},
      {"identityBaseUrl", core::build::identity_base_url()},
      {"accountCentreUrl", core::build::account_centre_url()},
      {"updateMetadataUrl", update.metadata_url},
  };
  nlohmann::ordered_json switches = nlohmann::ordered_json::object();
  for (int i = 1; i < argc; ++i) {
    const char* value = core::build::test_switch(argv[i]);
    switches[argv[i]] = value ? nlohmann::ordered_json(value) : nlohmann::ordered_json(nullptr);
  }
  out["switches"] = switches;
  std::cout << out.dump() << "\n";
  return 0;
}
