#include "app_config.hpp"

namespace app_config {

Context generate_context() { return Context{"Halvon", "3.5.0", "io.halvon.beta"}; }

}  // namespace app_config
