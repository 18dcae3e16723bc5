#pragma once
// Credentials inside free text: the shapes the page and the engine hide too (generated from one
// table: name=value pairs with a credential name, Authorization and Cookie headers, cookie lists,
// bearer tokens, passwords in URLs, PEM private keys, JSON web tokens, API keys). Names stay, so
// the reader still sees what was there. Time is linear in the text's length, whatever it holds.
#include <string>
#include <string_view>

namespace logging {

// Whether `text` holds one of the substrings that every credential shape needs ("://", a
// credential name, the start of a web token or an API key), compared as the shapes are, without
// regard to case. A text without any is one redact_text gives back unchanged.
bool may_hold_credential(std::string_view text);

// The text with every credential value replaced by "[REDACTED]". Texts with nothing that could
// be such a shape come back untouched after one pass over them.
std::string redact_text(std::string text);

}  // namespace logging
