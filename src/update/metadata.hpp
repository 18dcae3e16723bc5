#pragma once
// The release metadata document as the updater reads it, and the update check's answer.
//
// The reader is forgiving about what is missing and strict about what is present: a field of
// the wrong JSON type, a key given twice (also under its second name) or a mirror without a
// base URL rejects the whole document.
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace update {

struct ReleaseCompatibilityMetadata {
  bool compatible_with_older_versions = true;
  std::string min_compatible_version = "0.0.0";
  std::string notice;
};

struct LocalReleaseArtifact {
  std::optional<std::string> object_key;
  std::optional<std::string> relative_path;
  std::optional<std::string> file_name;
  std::optional<std::uint64_t> size;
  std::optional<std::string> md5;
  std::optional<std::string> sha256;
};

struct LocalReleaseMirror {
  std::optional<std::string> id;
  std::uint64_t priority = 0;
  std::string base_url;
};

struct LocalReleaseMetadata {
  std::string base_version;
  std::uint64_t build_version = 0;
  std::string release_version;
  std::string notes;
  std::string release_notes;
  std::string content;
  std::string description;
  std::string published_at;
  ReleaseCompatibilityMetadata compatibility;
  bool auto_upgrade = false;
  std::vector<LocalReleaseArtifact> artifacts;
  std::vector<LocalReleaseMirror> mirrors;
};

struct UpdateCheckPayload {
  std::string version;
  std::string notes;
  std::string base_version;
  std::uint64_t build_version = 0;
  std::string published_at;
  ReleaseCompatibilityMetadata compatibility;
  bool auto_upgrade = false;
  std::optional<std::string> artifact_path;
};

// The whole text must be exactly one JSON object (white space around it allowed).
core::Expected<LocalReleaseMetadata> parse_release_metadata(std::string_view text);

// Loose integers: a non-negative JSON integer, or a string of an optional "+" and digits.
core::Expected<std::uint64_t> deserialize_u64_loose(const nlohmann::json& value);
core::Expected<std::optional<std::uint64_t>> deserialize_option_u64_loose(const nlohmann::json& value);

nlohmann::ordered_json to_json(const UpdateCheckPayload& payload);

}  // namespace update
