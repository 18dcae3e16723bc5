#pragma once
// Local conversion of older and OpenDocument office formats into Office Open XML, through the
// iWork applications (where `osascript` exists) and LibreOffice's `soffice` in headless mode.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace attachments {

struct ConversionResult {
  std::string file_name;
  std::string mime;
  std::string bytes;
  std::string label;  // "converted-<ext>-to-<target>-soffice" or "...-iwork"
};

std::optional<std::string> conversion_target_extension(std::string_view extension);
std::string extension_mime(std::string_view target);
std::filesystem::path infer_conversion_output_path(const std::filesystem::path& folder,
                                                   const std::filesystem::path& input,
                                                   std::string_view target);

// A folder of the private temporary root (core::private_temp_root) (created 0700 when missing), checked the
// same way.
core::Expected<std::filesystem::path> private_subfolder(const std::filesystem::path& root,
                                                        std::string_view name);

// What one conversion may take. A converter runs in a process group of its own, which is killed
// at the time limit (and at exit); it may write no file larger than `max_output_bytes`, and each
// of its processes may take no more address space than `max_memory_bytes`: LibreOffice needs a
// few hundred MiB for a real document, while a small archive that inflates without end would
// otherwise take the machine's memory.
struct ConversionLimits {
  std::chrono::milliseconds time_limit{std::chrono::seconds(90)};
  std::uint64_t max_output_bytes = std::uint64_t{100} << 20;
  std::uint64_t max_memory_bytes = std::uint64_t{1536} << 20;
};

// Runs the converters synchronously; the work folder is removed once the output has been read.
core::Expected<ConversionResult> convert_attachment_for_ocr(
    std::string_view extension, std::string_view name,
    const std::optional<std::filesystem::path>& source_path, std::string_view bytes,
    const ConversionLimits& limits = {});

// A path as an argument that no tool can mistake for an option.
std::string path_argument(const std::filesystem::path& p);

}  // namespace attachments
