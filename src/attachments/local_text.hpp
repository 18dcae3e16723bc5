#pragma once
// Documents turned into text on this machine, for when no cloud service reads them (no sign-in):
// PDF through Poppler's pdftotext, the XML inside docx, pptx and xlsx, and the other office
// formats converted to one of those by LibreOffice first.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "attachments/convert.hpp"
#include "core/result.hpp"

namespace attachments {

struct LocalText {
  std::string markdown;  // "# <name>\n\n<text>"
  std::string
      parser;  // how: "local-pdftotext", "local-docx-xml", "converted-odt-to-docx-soffice+local-docx-xml"
};

// Whether `extension` (lower case, no dot) can be read here.
bool local_text_supported(std::string_view extension);

// Reads the document at `source_path`, or `bytes` when there is no file.
core::Expected<LocalText> local_document_text(std::string_view extension, std::string_view name,
                                              const std::optional<std::filesystem::path>& source_path,
                                              std::string_view bytes, const ConversionLimits& limits = {});

}  // namespace attachments
