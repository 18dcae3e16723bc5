#pragma once
// The build-time configuration of the window shell: identity, the main window, the content
// security policy, the front-end permissions and the embedded front-end assets.
#include <string>

namespace app_config {

struct Context {
  std::string product_name;
  std::string version;
  std::string identifier;
};

// Builds the generated application context. Throws when a configured value does not parse; start-up
// then ends with exit status 101.
Context generate_context();

}  // namespace app_config
