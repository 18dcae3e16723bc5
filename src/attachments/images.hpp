#pragma once
// Localising the images an OCR markdown refers to: each found image is stored in the cache
// entry's "images" folder and the markdown is pointed at the copy.
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace attachments {

struct LocalizedMarkdown {
  std::string markdown;
  nlohmann::json image_refs = nlohmann::json::array();  // {"localPath", "original"}
  std::vector<std::string> missing;
};

struct ImageFetchPolicy {
  // Web images from loopback and private addresses are refused unless the OCR service itself is
  // on loopback (the development cloud), whose markdown may point back at it.
  bool allow_private_addresses = false;
};

std::vector<std::string> collect_markdown_image_targets(std::string_view markdown);
std::string markdown_image_extension(std::string_view target, const std::optional<std::string>& content_type);
std::string rewrite_markdown_image_target(std::string markdown, std::string_view target,
                                          std::string_view stored);

// A local target is copied only when it resolves (links followed) inside the source file's
// folder; without a source file no local target is copied.
std::optional<std::string> copy_local_markdown_image(std::string_view target,
                                                     const std::optional<std::filesystem::path>& source_dir,
                                                     const std::filesystem::path& images_dir,
                                                     std::size_t index);

// Never fails: an image that cannot be stored is listed as missing. Takes the markdown over (a
// document's text is large; without images it is answered as it came).
LocalizedMarkdown localize_markdown_images(const std::filesystem::path& entry_dir, std::string markdown,
                                           const std::optional<std::filesystem::path>& source_path,
                                           const ImageFetchPolicy& policy);

// Whether a numeric address is loopback, private, link-local or otherwise not public.
bool is_non_public_address(std::string_view ip);

}  // namespace attachments
