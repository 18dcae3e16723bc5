#pragma once
// The parsed-attachment cache: one folder per content key under the app home's
// "attachments/parsed", holding the markdown, its chunks and the meta record the parse answers.
#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace attachments {

std::filesystem::path parsed_attachment_cache_root();

// The markdown stored for an attachment: ".md" as it is, anything else under a "# <name>" title.
std::string build_attachment_markdown(std::string_view name, std::string markdown,
                                      std::string_view extension);

std::string markdown_summary(std::string_view markdown);
nlohmann::json markdown_outline(std::string_view markdown);
nlohmann::json build_markdown_chunks(std::string_view markdown);
// Exactly build_markdown_chunks(markdown).dump(2), written without building the tree. Throws
// what dump throws for text that is not UTF-8.
std::string markdown_chunks_text(std::string_view markdown);

// Writes content.md, chunks.json and, last, meta.json (each 0600). Answers the meta record
// ("fromCache" false) or the first failure's text.
core::Expected<nlohmann::json> write_parsed_attachment_cache(
    const std::filesystem::path& entry_dir, std::string_view parser, std::string_view file_hash,
    std::string_view name, std::string_view mime, std::string_view markdown, const nlohmann::json& image_refs,
    const std::vector<std::string>& missing_image_refs);

std::optional<nlohmann::json> read_cached_parsed_meta(const std::filesystem::path& entry_dir);
bool parsed_cache_is_success(const nlohmann::json& meta);
bool cached_parse_has_current_image_metadata(const std::filesystem::path& entry_dir,
                                             const nlohmann::json& meta);
nlohmann::json mark_parsed_result_from_cache(nlohmann::json record, bool from_cache);

// Whole-file helpers of this module: reads fail with the system's text; writes create or replace
// the file with mode 0600 and refuse to follow a symbolic link at the target.
core::Expected<std::string> read_whole_file(const std::filesystem::path& path);
core::Expected<void> write_private_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace attachments
