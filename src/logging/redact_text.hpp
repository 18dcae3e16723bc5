#pragma once
// Credentials inside free text: the shapes the page and the engine hide too (generated from one
// table: name=value pairs with a credential name, Authorization and Cookie headers, bearer tokens,
// passwords in URLs, JSON web tokens, model API keys). Names stay, so the reader still sees what was
// there. Time is linear in the text's length, whatever it holds.
#include <string>

namespace logging {

// The text with every credential value replaced by "[REDACTED]". Texts with nothing that could
// be such a shape come back untouched after one pass over them.
std::string redact_text(std::string text);

}  // namespace logging
