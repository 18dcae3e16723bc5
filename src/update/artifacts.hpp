#pragma once
// Download references of a release artifact, their resolution to a local file, and the prefetch.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "update/metadata.hpp"

namespace update {

std::vector<std::string> artifact_download_refs(const LocalReleaseMetadata& m, const LocalReleaseArtifact& a);

struct ExpectedArtifact {
  std::optional<std::string> md5;
  std::optional<std::string> sha256;
  std::optional<std::uint64_t> size;
  bool allow_unverified_cache = false;
};

// A URL resolved next to the metadata address, or a local path (nothing is downloaded).
struct ResolvedRef {
  bool is_url = false;
  std::string value;
};
ResolvedRef resolve_reference(const std::string& metadata_address, const std::string& reference);

core::Expected<std::string> resolve_or_download_artifact(const std::string& metadata_address,
                                                         const std::string& reference,
                                                         const ExpectedArtifact& expected);
core::Expected<std::string> resolve_or_download_artifact_refs(const std::string& metadata_address,
                                                              const std::vector<std::string>& refs,
                                                              const ExpectedArtifact& expected);

core::Expected<std::string> prefetch_update_artifact_impl();
// Answers whether a background prefetch was started.
bool prefetch_update_artifact_async();

}  // namespace update
