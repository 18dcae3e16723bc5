#pragma once
// Finding the release metadata: the ordered metadata addresses, their download and the update
// check's answer.
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "update/metadata.hpp"

namespace update {

// The build-time values of the metadata settings (empty in builds that leave them to the
// environment).
struct MetadataSettings {
  std::string metadata_url;
  std::string endpoint;
  std::string bucket;
  std::string meta_key;
  std::string fallback_urls;
};
MetadataSettings build_time_metadata_settings();

std::string with_platform_meta_suffix(std::string_view address);

// The primary address followed by the fallbacks, without repeats; or the "missing update
// metadata configuration" error.
core::Expected<std::vector<std::string>> metadata_addresses(const MetadataSettings& built);

// One address's body, or its failure text (logged).
core::Expected<std::string> fetch_remote_text(const std::string& address, long timeout_seconds);

core::Expected<std::pair<LocalReleaseMetadata, std::string>> fetch_update_metadata();

std::optional<std::string> pick_release_version(const LocalReleaseMetadata& m);

// The payload for a document (nullopt when no version can be picked).
std::optional<UpdateCheckPayload> build_check_payload(const LocalReleaseMetadata& m);

// The command body: the payload as JSON, or null on any failure.
nlohmann::ordered_json check_for_update();

}  // namespace update
