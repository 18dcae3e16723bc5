#pragma once
// The attachment parse pipeline: content source, cache key, cache lookup, then native text, a
// local reference, OCR (directly, or after a local conversion) and the cache write.
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "attachments/ocr_client.hpp"
#include "core/result.hpp"

namespace attachments {

struct PipelineOptions {
  OcrClientOptions ocr;
};

// `resolved_path` is the path the access check normalised; the pipeline reads only that one.
core::Expected<nlohmann::json> parse_attachment_for_context_impl(
    const nlohmann::json& attachment, const std::optional<std::string>& resolved_path,
    const PipelineOptions& options = {});

bool should_attempt_local_conversion_after_ocr_error(std::string_view error);

}  // namespace attachments
