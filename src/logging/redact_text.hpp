#pragma once
// Credentials inside free text: the same shapes the engine hides in what it logs (name=value
// pairs with a credential name, Authorization headers, bearer tokens, passwords in URLs). Names
// stay, so the reader still sees what was there.
#include <string>

namespace logging {

// The text with every credential value replaced by "[REDACTED]". Texts with nothing that could
// start such a shape come back untouched without running a pattern.
std::string redact_text(std::string text);

}  // namespace logging
