/*
 * Turns release metadata into the local path of an installer. The prefetch fetches the metadata,
 * takes its first artifact, builds an ordered list of candidate references and tries them until
 * one resolves. Each reference becomes either a URL, handed to the download and its cache, or a
 * local path, whose digest is compared here. The asynchronous form runs the same sequence as an
 * update job, so its outcome shows in the log and the shared progress record, not in the return
 * value.
 */
#include "update/artifacts.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "core/result.hpp"
#include "core/text.hpp"
#include "update/download.hpp"
#include "update/jobs.hpp"
#include "update/log.hpp"
#include "update/progress.hpp"
#include "update/sources.hpp"

namespace update {
namespace fs = std::filesystem;
namespace {

using core::text::trim;

// Missing and blank values both come back as nullopt, so callers need only one test.
std::optional<std::string> trimmed_nonempty(const std::optional<std::string>& v) {
  if (!v) return std::nullopt;
  auto t = trim(*v);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

bool is_http(std::string_view s) { return s.starts_with("https://") || s.starts_with("http://"); }

}  // namespace

// The order of the result is the order of the attempts: mirror URLs by ascending priority, then
// the relative path, then the file name. Without an object key the mirrors add nothing.
std::vector<std::string> artifact_download_refs(const LocalReleaseMetadata& m,
                                                const LocalReleaseArtifact& a) {
  std::vector<std::string> refs;
  auto add = [&refs](const std::string& candidate) {
    std::string t(trim(candidate));
    // A repeated candidate keeps its first place, so a reference that failed is not tried again
    // further down.
    if (!t.empty() && std::find(refs.begin(), refs.end(), t) == refs.end()) refs.push_back(t);
  };
  if (auto key = trimmed_nonempty(a.object_key)) {
    std::vector<LocalReleaseMirror> mirrors = m.mirrors;
    // The sort works on a copy because the metadata is const; being stable, it leaves mirrors of
    // equal priority in metadata order.
    std::stable_sort(mirrors.begin(), mirrors.end(),
                     [](const auto& x, const auto& y) { return x.priority < y.priority; });
    std::string k = *key;
    // Slashes are cut from the start of the key here and from the end of the base below, so one
    // slash joins them: base "m/r//" and key "/a/app.dmg" give "m/r/a/app.dmg".
    k.erase(0, k.find_first_not_of('/') == std::string::npos ? k.size() : k.find_first_not_of('/'));
    for (const auto& mirror : mirrors) {
      std::string base(trim(mirror.base_url));
      if (base.empty()) continue;
      while (!base.empty() && base.back() == '/') base.pop_back();
      base += '/';
      base += k;
      add(base);
    }
  }
  if (auto r = trimmed_nonempty(a.relative_path)) add(*r);
  if (auto f = trimmed_nonempty(a.file_name)) add(*f);
  return refs;
}

// A full URL or a file URL stands on its own. Anything else is read relative to the metadata
// address, which may itself be a URL or a local path.
ResolvedRef resolve_reference(const std::string& metadata_address, const std::string& reference) {
  if (is_http(reference)) return {true, reference};
  if (reference.starts_with("file://")) {
    std::string_view rest = reference;
    while (rest.starts_with("file://")) rest.remove_prefix(7);
    return {false, *core::text::percent_decode(rest)};
  }
  if (is_http(metadata_address)) {
    auto scheme = metadata_address.find("://");
    if (reference.starts_with("/") && scheme != std::string::npos) {
      // Searching from scheme + 3 skips the "://", so the slash found is the one that ends the
      // host. An address with no path gives npos, and substr then keeps all of it.
      auto host_end = metadata_address.find('/', scheme + 3);
      return {true, metadata_address.substr(0, host_end) + reference};
    }
    // Dropping the last path part puts the reference beside the metadata: "a/latest.json" and
    // "./x.dmg" give "a/x.dmg".
    auto slash = metadata_address.rfind('/');
    std::string base = slash == std::string::npos ? metadata_address : metadata_address.substr(0, slash);
    std::string_view ref = reference;
    while (ref.starts_with("./")) ref.remove_prefix(2);
    return {true, base + "/" + std::string(ref)};
  }
  fs::path ref(reference);
  if (ref.is_absolute()) return {false, reference};
  fs::path dir = fs::path(metadata_address).parent_path();
  // A reference that already names the release folder is taken from one level up, or the folder
  // would appear twice: "/d/release/latest.json" with "release/x.dmg" gives "/d/release/x.dmg".
  if (reference.starts_with("release/") && dir.has_parent_path() && !dir.empty() && dir != dir.root_path()) {
    dir = dir.parent_path();
  }
  return {false, (dir.empty() ? ref : dir / ref).string()};
}

core::Expected<std::string> resolve_or_download_artifact(const std::string& metadata_address,
                                                         const std::string& reference,
                                                         const ExpectedArtifact& expected) {
  ResolvedRef r = resolve_reference(metadata_address, reference);
  if (r.is_url) {
    auto path = download_artifact_to_temp(r.value, expected.md5, expected.sha256, expected.size,
                                          expected.allow_unverified_cache);
    if (!path) return std::unexpected(path.error());
    return path->string();
  }
  // A local installer is opened only when it matches the release's digest; with no digest to
  // check it against, it is refused rather than trusted.
  auto sha256 = trimmed_nonempty(expected.sha256);
  auto md5 = trimmed_nonempty(expected.md5);
  if (!sha256 && !md5) {
    return core::fail(
        core::ErrorCode::network,
        "local installer cannot be verified: the release metadata gives no sha256 or md5 for " + r.value);
  }
  std::error_code ec;
  if (!fs::exists(r.value, ec)) return r.value;  // the caller reports the missing file
  // The md5 is compared only when there is no sha256. digest_equal ignores letter case, so
  // upper-case metadata still matches.
  if (sha256) {
    auto actual = file_sha256_hex(r.value);
    if (!actual) return std::unexpected(actual.error());
    if (!digest_equal(*sha256, *actual)) {
      return core::fail(core::ErrorCode::failed,
                        "local installer sha256 mismatch: expected=" + *sha256 + " actual=" + *actual);
    }
  } else {
    auto actual = file_md5_hex(r.value);
    if (!actual) return std::unexpected(actual.error());
    if (!digest_equal(*md5, *actual)) {
      return core::fail(core::ErrorCode::failed,
                        "local installer md5 mismatch: expected=" + *md5 + " actual=" + *actual);
    }
  }
  return r.value;
}

// Tries the references in order and returns the first that resolves. Each failure is logged, but
// only the last one reaches the caller; an empty list has no error to pass on and gives not_found.
core::Expected<std::string> resolve_or_download_artifact_refs(const std::string& metadata_address,
                                                              const std::vector<std::string>& refs,
                                                              const ExpectedArtifact& expected) {
  std::optional<core::Error> last_error;
  for (const auto& ref : refs) {
    auto r = resolve_or_download_artifact(metadata_address, ref, expected);
    if (r) return r;
    log_update_error("resolve_or_download_artifact_refs failed ref=" + ref + " err=" + r.error().message);
    last_error = r.error();
  }
  if (!last_error) return core::fail(core::ErrorCode::not_found, "update metadata has no artifact path");
  return std::unexpected(std::move(*last_error));
}

core::Expected<std::string> prefetch_update_artifact_impl() {
  set_update_download_progress("idle", 0, std::nullopt, 0);
  auto fetched = fetch_update_metadata();
  if (!fetched) return std::unexpected(fetched.error());
  const auto& [meta, address] = *fetched;
  log_update_info("prefetch_update_artifact start metadata_url=" + address);
  if (meta.artifacts.empty())
    return core::fail(core::ErrorCode::not_found, "update metadata has no artifact path");
  const auto& artifact = meta.artifacts.front();
  // The final true would accept a cached image with nothing to compare it to, but the digest test
  // below means the cache has a digest to compare whenever this path reaches it.
  ExpectedArtifact expected{trimmed_nonempty(artifact.md5), trimmed_nonempty(artifact.sha256), artifact.size,
                            true};
  if (!expected.md5 && !expected.sha256) {
    // Nothing downloaded is installed or kept as trusted without a digest to prove it.
    return core::fail(core::ErrorCode::not_found,
                      "update metadata has no sha256 or md5 for the artifact; refusing to download it");
  }
  auto path = resolve_or_download_artifact_refs(address, artifact_download_refs(meta, artifact), expected);
  if (!path) return path;
  log_update_info("prefetch_update_artifact success artifact=" + *path);
  return path;
}

bool prefetch_update_artifact_async() {
  // Leaving before the progress record is touched keeps a running job's figures from being reset.
  if (update_job_busy()) return false;
  // Set before the job starts, so that "queued" cannot overwrite progress the job has already
  // reported.
  set_update_download_progress("queued", 0, std::nullopt, 0);
  bool started = start_update_job([](const std::stop_token&) {
    // The download itself ends at its next block once a stop is requested (see http_get).
    auto r = prefetch_update_artifact_impl();
    if (!r) {
      log_update_error("prefetch_update_artifact async failed: " + r.error().message);
      set_update_download_progress("error", 0, std::nullopt, 0);
    }
  });
  // No job will run to move the record on, so "queued" has to be replaced here or a polling page
  // would keep seeing it.
  if (!started) {
    log_update_error(
        "prefetch_update_artifact async failed: start worker thread failed: no thread could be started");
    set_update_download_progress("error", 0, std::nullopt, 0);
    return false;
  }
  return true;
}

}  // namespace update
