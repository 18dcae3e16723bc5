#pragma once
// The app home folder's name for a given edition and environment. The build compiles in one pair;
// this form takes them as arguments so that every normalisation rule can be checked.
#include <string>
#include <string_view>

namespace logging {

// "personal"/"enterprise" and "prod"/"test" are normalised (trimmed, ASCII lower-cased, "_" read
// as "-" in the edition); "biz", "business" and "enterprise" are enterprise, "prod" and
// "production" are prod, an empty environment is prod, anything else test.
std::string app_data_dir_name_for(std::string_view edition, std::string_view environment);

}  // namespace logging
