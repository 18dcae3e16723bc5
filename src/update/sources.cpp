/*
 * Finds the newest published release and describes it as JSON. The build's settings and the
 * environment give an ordered list of metadata addresses, which are fetched one after another
 * until one answers with a document that parses. That document is reduced to a payload with
 * version, notes and first artifact. A missing release and a failure both end as null for the
 * caller of check_for_update; they differ in what is logged, which is why not_found is kept apart
 * from other errors all the way up.
 */
#include "update/sources.hpp"

#include <curl/curl.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "core/build_flavor.hpp"
#include "core/env.hpp"
#include "core/result.hpp"
#include "core/text.hpp"
#include "update/artifacts.hpp"
#include "update/http.hpp"
#include "update/log.hpp"

namespace update {
namespace {

using core::text::trim;

// The built-in value wins over the environment, and the variables are tried in the order given. A
// value of blanks counts as unset, so it does not hide the next one.
std::optional<std::string> setting(std::string_view built, std::initializer_list<const char*> envs) {
  std::string_view b = trim(built);
  if (!b.empty()) return std::string(b);
  for (const char* e : envs) {
    if (auto v = core::env_text(e); v && !trim(*v).empty()) return std::string(trim(*v));
  }
  return std::nullopt;
}

std::string strip_trailing(std::string s, char c) {
  while (!s.empty() && s.back() == c) s.pop_back();
  return s;
}

std::string strip_leading(std::string s, char c) {
  std::size_t i = 0;
  while (i < s.size() && s[i] == c) ++i;
  return s.substr(i);
}

// Tells whether the endpoint already contains the bucket, so that it is not added twice. Bucket
// "rel" is found in a host beginning "rel." or in a path such as "/rel/x". The host is compared
// without regard to case, the path exactly. An endpoint that cannot be parsed counts as not naming
// it.
bool endpoint_names_bucket(const std::string& endpoint, const std::string& bucket) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
  if (!u || curl_url_set(u.get(), CURLUPART_URL, endpoint.c_str(), 0) != CURLUE_OK) return false;
  char* host = nullptr;
  char* path = nullptr;
  bool names = false;
  if (curl_url_get(u.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK && host) {
    names = core::text::ascii_lower(host).starts_with(core::text::ascii_lower(bucket) + ".");
    // Strings from curl_url_get belong to the caller and are released with curl_free, apart from
    // the handle itself.
    curl_free(host);
  }
  if (!names && curl_url_get(u.get(), CURLUPART_PATH, &path, 0) == CURLUE_OK && path) {
    std::string_view p(path);
    if (p.starts_with("/")) p.remove_prefix(1);
    // Only the whole first path component counts: "/release/x" does not name the bucket "rel".
    names = p.substr(0, p.find('/')) == bucket;
  }
  if (path) curl_free(path);
  return names;
}

}  // namespace

MetadataSettings build_time_metadata_settings() {
  const core::build::UpdateMetadata built = core::build::update_metadata();
  // The values are matched to the fields by position, so their order must follow the declaration
  // of MetadataSettings.
  return {std::string(built.metadata_url), std::string(built.oss_endpoint),
          std::string(built.oss_bucket_name), std::string(built.oss_update_meta_key),
          std::string(built.fallback_urls)};
}

// Turns an address into the one for this platform: "a-win.json" and "a.json" both become
// "a-mac.json", and "a" becomes "a-mac". A blank address stays empty, which lets the fallback loop
// drop it.
std::string with_platform_meta_suffix(std::string_view address) {
  std::string s(trim(address));
  if (s.empty()) return s;
  if (s.ends_with("-mac.json")) return s;
  if (s.ends_with("-win.json")) return s.substr(0, s.size() - 9) + "-mac.json";
  if (s.ends_with(".json")) return s.substr(0, s.size() - 5) + "-mac.json";
  return s + "-mac";
}

// A full metadata URL takes precedence; only without one is the address put together from
// endpoint, bucket and key. The bucket may be missing and the key has a default, so the endpoint
// alone is required. The primary address comes first in the list, then the fallbacks in their
// given order.
core::Expected<std::vector<std::string>> metadata_addresses(const MetadataSettings& built) {
  std::string primary;
  if (auto url = setting(built.metadata_url, {"HALVON_UPDATE_METADATA_URL"})) {
    primary = *url;
  } else {
    auto endpoint = setting(built.endpoint, {"HALVON_OSS_ENDPOINT", "OSSEndpoint"});
    auto bucket = setting(built.bucket, {"HALVON_OSS_BUCKET_NAME", "OSSBucketName"});
    auto key = setting(built.meta_key, {"HALVON_OSS_UPDATE_META_KEY", "OSSUpdateMetaKey"})
                   .value_or("desktop/update-meta.json");
    if (!endpoint) {
      return core::fail(core::ErrorCode::network,
                        "missing update metadata configuration; set HALVON_UPDATE_METADATA_URL or "
                        "OSSEndpoint/HALVON_OSS_ENDPOINT");
    }
    std::string ep = strip_trailing(*endpoint, '/');
    if (!ep.starts_with("http://") && !ep.starts_with("https://")) ep = "https://" + ep;
    std::string b = bucket ? strip_trailing(strip_leading(*bucket, '/'), '/') : std::string();
    std::string base = ep;
    if (!b.empty() && !ep.empty() && !endpoint_names_bucket(ep, b)) base = ep + "/" + b;
    // Slashes are trimmed on both sides of each joint: endpoint "store/", bucket "/rel/" and key
    // "/m.json" give store/rel/m.json after the scheme.
    primary = strip_trailing(base, '/') + "/" + strip_leading(key, '/');
  }
  std::vector<std::string> list{with_platform_meta_suffix(primary)};
  std::string fallbacks = setting(built.fallback_urls, {"HALVON_UPDATE_METADATA_FALLBACK_URLS"}).value_or("");
  std::size_t start = 0;
  // The <= lets an empty list or a trailing comma make one more pass with an empty piece, which is
  // dropped.
  while (start <= fallbacks.size()) {
    auto comma = fallbacks.find(',', start);
    std::string piece = with_platform_meta_suffix(
        fallbacks.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    // Compared after the suffix is applied, so "x.json" and "x-win.json" count as the same address
    // and are tried once.
    if (!piece.empty() && std::find(list.begin(), list.end(), piece) == list.end()) list.push_back(piece);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return list;
}

core::Expected<std::string> fetch_remote_text(const std::string& address, long timeout_seconds) {
  log_update_info("fetch_remote_text start: " + address);
  using core::ErrorCode;
  // Logs the text and returns it as the error, so the two always agree.
  auto fail = [](ErrorCode code, std::string text) {
    log_update_error(text);
    return core::fail(code, std::move(text));
  };
  // Checked before a client is made, so a refused address causes no request.
  if (!address.starts_with("https://") && !(address.starts_with("http://") && is_loopback_url(address))) {
    return fail(ErrorCode::not_allowed,
                "fetch metadata failed from " + address +
                    ": release metadata is fetched only over https (plain http only from this machine)");
  }
  auto client = update_http_client(timeout_seconds);
  if (!client) return std::unexpected(client.error());
  std::string body;
  GetRequest req;
  req.url = address;
  // A loopback address may not hand the request on to plain http elsewhere.
  req.https_redirects_only = true;
  req.on_data = [&body](const char* d, std::size_t n) -> std::expected<Sink, std::string> {
    // A metadata document is small; anything this large is not one.
    if (body.size() + n > 16 * 1024 * 1024) return std::unexpected(std::string("metadata body too large"));
    body.append(d, n);
    return Sink::Continue;
  };
  auto got = http_get(*client, req);
  if (!got)
    return fail(got.error().code, "fetch metadata failed from " + address + ": " + got.error().message);
  long status = got->head.status;
  if (status < 200 || status > 299) {
    // An error page may hold invalid UTF-8, so the body is repaired before a short excerpt goes
    // into the message.
    std::string excerpt(trim(core::text::repaired(body)));
    excerpt = excerpt.substr(0, core::text::offset_of_scalar(excerpt, 300));
    std::string text = "fetch metadata failed from " + address + " (status: " + status_text(status) + ")";
    if (!excerpt.empty()) text += ": " + excerpt;
    // No metadata at the address: nothing has been published there (yet), which is no fault of
    // ours. The caller records it once, quietly.
    if (status == 404) return core::fail(core::ErrorCode::not_found, text);
    return fail(http::status_error_code(status), text);
  }
  if (got->body_error)
    return fail(ErrorCode::network, "fetch metadata failed from " + address + ": " + *got->body_error);
  if (!core::text::is_valid(body))
    return fail(ErrorCode::network, "metadata is not valid utf8: invalid UTF-8 sequence in the body");
  log_update_info("fetch_remote_text success: " + address);
  return body;
}

// The first address whose document parses wins and the rest are not asked. A document that does
// not parse counts as a failure of that address, and the next one is tried. Say the first answers
// 404, the second times out and the third answers 404: the first record is held, then written just
// before the second's, the third is written at once, and the error returned is the third's text
// with the code changed to network.
core::Expected<std::pair<LocalReleaseMetadata, std::string>> fetch_update_metadata() {
  auto list = metadata_addresses(build_time_metadata_settings());
  if (!list) return std::unexpected(list.error());
  std::optional<core::Error> last_error;
  bool any_fault = false;  // a failure other than "nothing published"
  // "Nothing published" stays quiet only while every address says so; once any address answers
  // otherwise, the held records are written, in the order of their addresses, before it.
  std::vector<std::string> held_not_found;
  auto write_held = [&held_not_found] {
    for (const auto& text : held_not_found) log_update_error("fetch_update_metadata failed: " + text);
    held_not_found.clear();
  };
  for (const auto& address : *list) {
    log_update_info("fetch_update_metadata try url=" + address);
    core::Error failure;
    auto body = fetch_remote_text(address, 20);
    if (body) {
      auto parsed = parse_release_metadata(*body);
      if (parsed) {
        // A success is also an answer other than "nothing published", so the held records come out
        // here too.
        write_held();
        return std::make_pair(std::move(*parsed), address);
      }
      failure = core::Error(parsed.error().code,
                            "parse update metadata failed from " + address + ": " + parsed.error().message);
    } else {
      failure = body.error();
    }
    if (failure.code == core::ErrorCode::not_found && !any_fault) {
      held_not_found.push_back(failure.message);
    } else {
      write_held();
      log_update_error("fetch_update_metadata failed: " + failure.message);
      any_fault = true;
    }
    last_error = failure;
  }
  // The error says what the last address answered. It counts as "nothing published" only when
  // no address failed otherwise, so a fault earlier in the list is still reported as a failure.
  if (any_fault && last_error && last_error->code == core::ErrorCode::not_found)
    last_error->code = core::ErrorCode::network;
  if (!last_error)
    return core::fail(core::ErrorCode::not_available,
                      "fetch update metadata failed: no metadata URL configured");
  return std::unexpected(std::move(*last_error));
}

// The release version goes before the base version; blanks count as missing.
std::optional<std::string> pick_release_version(const LocalReleaseMetadata& m) {
  if (auto v = trim(m.release_version); !v.empty()) return std::string(v);
  if (auto v = trim(m.base_version); !v.empty()) return std::string(v);
  return std::nullopt;
}

std::optional<UpdateCheckPayload> build_check_payload(const LocalReleaseMetadata& m) {
  auto version = pick_release_version(m);
  if (!version) return std::nullopt;
  UpdateCheckPayload p;
  p.version = *version;
  auto base = trim(m.base_version);
  // The base version falls back the other way, to the chosen version, so it is never empty in a
  // payload.
  p.base_version = base.empty() ? *version : std::string(base);
  p.notes = "该版本暂无详细更新说明。";
  // The first field that is not blank replaces the default text; the order of the list is the
  // order of preference.
  for (const std::string* n : {&m.notes, &m.release_notes, &m.content, &m.description}) {
    if (auto t = trim(*n); !t.empty()) {
      p.notes = std::string(t);
      break;
    }
  }
  // Only the first artifact and its first reference are used. Without them artifact_path stays
  // unset and the payload is still returned.
  if (!m.artifacts.empty()) {
    auto refs = artifact_download_refs(m, m.artifacts.front());
    if (!refs.empty()) p.artifact_path = refs.front();
  }
  p.published_at = std::string(trim(m.published_at));
  p.build_version = m.build_version;
  p.auto_upgrade = m.auto_upgrade;
  p.compatibility = m.compatibility;
  return p;
}

// Gives the payload, or null in every other case. A not_found is logged as information only, while
// other failures and a missing version go to the error log and to stderr.
nlohmann::ordered_json check_for_update() {
  auto fetched = fetch_update_metadata();
  if (!fetched && fetched.error().code == core::ErrorCode::not_found) {
    log_update_info("check_for_update: no release published: " + fetched.error().message);
    return nullptr;
  }
  if (!fetched) {
    std::fprintf(stderr, "[update] check_for_update metadata failed: %s\n",
                 mask_urls(fetched.error().message).c_str());
    log_update_error("check_for_update metadata failed: " + fetched.error().message);
    return nullptr;
  }
  log_update_info("check_for_update metadata_url=" + fetched->second);
  auto payload = build_check_payload(fetched->first);
  if (!payload) {
    std::fprintf(stderr, "[update] check_for_update parse failed: version is empty\n");
    log_update_error("check_for_update parse failed: version is empty");
    return nullptr;
  }
  log_update_info("check_for_update found version=" + payload->version +
                  " buildVersion=" + std::to_string(payload->build_version) +
                  " artifactPath=" + payload->artifact_path.value_or(""));
  return to_json(*payload);
}

}  // namespace update
