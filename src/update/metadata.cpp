/*
 * Turns the text of a release metadata document into LocalReleaseMetadata, and an update check's
 * answer into JSON. parse_release_metadata() parses the text with a check for repeated keys, then
 * copies it field by field through small readers; an absent optional field keeps the struct's
 * default. The readers report a bad value by throwing Reject, which parse_release_metadata()
 * catches together with the JSON library's exceptions, so its callers get an Expected with the
 * error code `network`. The loose integer readers return an Expected of their own and can be
 * called alone.
 */
#include "update/metadata.hpp"

#include <set>
#include <stdexcept>

#include "core/result.hpp"
#include "core/text.hpp"

namespace update {
namespace {

using nlohmann::json;

// Carries a message up through the nested readers and the JSON parser's callback to
// parse_release_metadata(); nothing else here catches it.
struct Reject : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Parses while refusing a key that appears twice in one object.
json parse_strict(std::string_view text) {
  // One key set per object still open, innermost last. In {"a":{"b":1},"b":2} the inner set is
  // dropped at its closing brace, so the second "b" is no repeat.
  std::vector<std::set<std::string>> seen;
  json::parser_callback_t cb = [&seen](int, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
        seen.emplace_back();
        break;
      case json::parse_event_t::object_end:
        if (!seen.empty()) seen.pop_back();
        break;
      case json::parse_event_t::key: {
        const auto& key = parsed.get_ref<const std::string&>();
        // The library itself would accept a repeated key and keep just one of the values.
        if (!seen.empty() && !seen.back().insert(key).second) throw Reject("duplicate key \"" + key + "\"");
        break;
      }
      default:
        break;
    }
    return true;
  };
  return json::parse(text.begin(), text.end(), cb);
}

std::string type_error(std::string_view key, std::string_view expected) {
  return "invalid type for \"" + std::string(key) + "\": expected " + std::string(expected);
}

// The value under `key` or under its second name; both present is a repeated field.
const json* field(const json& obj, std::string_view key, std::string_view alias = {}) {
  // The result points into `obj`, so it holds only as long as the parsed document does; the
  // readers copy the value out.
  auto a = obj.find(std::string(key));
  const json* found = a == obj.end() ? nullptr : &*a;
  if (!alias.empty()) {
    auto b = obj.find(std::string(alias));
    if (b != obj.end()) {
      if (found)
        throw Reject("duplicate key \"" + std::string(key) + "\" (also given as \"" + std::string(alias) +
                     "\")");
      found = &*b;
    }
  }
  return found;
}

void read_string(const json& obj, std::string_view key, std::string& out, std::string_view alias = {}) {
  // An absent field leaves `out` at its default; a JSON null counts as present and is rejected,
  // unlike in read_optional_string().
  const json* v = field(obj, key, alias);
  if (!v) return;
  if (!v->is_string()) throw Reject(type_error(key, "string"));
  out = v->get<std::string>();
}

void read_optional_string(const json& obj, std::string_view key, std::optional<std::string>& out) {
  const json* v = field(obj, key);
  if (!v || v->is_null()) return;
  if (!v->is_string()) throw Reject(type_error(key, "string or null"));
  out = v->get<std::string>();
}

void read_bool(const json& obj, std::string_view key, bool& out, std::string_view alias = {}) {
  const json* v = field(obj, key, alias);
  if (!v) return;
  if (!v->is_boolean()) throw Reject(type_error(key, "boolean"));
  out = v->get<bool>();
}

enum class LooseError { Negative, BadString, Unsupported };

// Null gives an empty optional, which the callers turn into 0 or an absent size. The string " +42
// " gives 42, while "", "+", "-1" and "4.0" are BadString.
std::expected<std::optional<std::uint64_t>, LooseError> loose(const json& v) {
  if (v.is_null()) return std::nullopt;
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  // The parser stores a non-negative integer as unsigned. What is left here is a negative number,
  // one with a fraction or exponent, or an integer too large for 64 bits, which the parser keeps
  // as floating point.
  if (v.is_number()) return std::unexpected(LooseError::Negative);
  if (v.is_string()) {
    std::string_view s = core::text::trim(v.get_ref<const std::string&>());
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::unexpected(LooseError::BadString);
    std::uint64_t n = 0;
    for (char c : s) {
      if (c < '0' || c > '9') return std::unexpected(LooseError::BadString);
      unsigned d = static_cast<unsigned>(c - '0');
      // Tests whether n * 10 + d fits before computing it, as unsigned arithmetic would wrap
      // silently. At n = 1844674407370955161 the digit 5 still fits and gives the 64-bit maximum;
      // with 6 the limit drops to 1844674407370955160 and the string is refused.
      if (n > (UINT64_MAX - d) / 10) return std::unexpected(LooseError::BadString);
      n = n * 10 + d;
    }
    return n;
  }
  return std::unexpected(LooseError::Unsupported);
}

std::string loose_text(LooseError e, std::string_view name, const json& v) {
  switch (e) {
    case LooseError::Negative:
      return std::string(name) + " must be a positive integer";
    case LooseError::BadString:
      return std::string(name) + " string must be an integer";
    case LooseError::Unsupported:
      break;
  }
  return std::string(name) + " unsupported type: " + v.dump();
}

ReleaseCompatibilityMetadata read_compatibility(const json& v) {
  if (!v.is_object()) throw Reject(type_error("compatibility", "object"));
  ReleaseCompatibilityMetadata c;
  read_bool(v, "compatibleWithOlderVersions", c.compatible_with_older_versions,
            "compatible_with_older_versions");
  read_string(v, "minCompatibleVersion", c.min_compatible_version, "min_compatible_version");
  read_string(v, "notice", c.notice);
  return c;
}

LocalReleaseArtifact read_artifact(const json& v) {
  if (!v.is_object()) throw Reject(type_error("artifacts[]", "object"));
  LocalReleaseArtifact a;
  read_optional_string(v, "objectKey", a.object_key);
  read_optional_string(v, "relativePath", a.relative_path);
  read_optional_string(v, "fileName", a.file_name);
  read_optional_string(v, "md5", a.md5);
  read_optional_string(v, "sha256", a.sha256);
  if (const json* s = field(v, "size")) {
    auto size = deserialize_option_u64_loose(*s);
    // Turned into a Reject so that a bad size inside the array ends the whole parse with the same
    // text.
    if (!size) throw Reject(size.error().message);
    a.size = *size;
  }
  return a;
}

LocalReleaseMirror read_mirror(const json& v) {
  if (!v.is_object()) throw Reject(type_error("mirrors[]", "object"));
  LocalReleaseMirror m;
  read_optional_string(v, "id", m.id);
  if (const json* p = field(v, "priority")) {
    auto n = deserialize_u64_loose(*p);
    if (!n) throw Reject(n.error().message);
    m.priority = *n;
  }
  // The one required field in the document; an empty string passes.
  const json* base = field(v, "baseUrl");
  if (!base) throw Reject("missing key \"baseUrl\" in mirror");
  if (!base->is_string()) throw Reject(type_error("baseUrl", "string"));
  m.base_url = base->get<std::string>();
  return m;
}

}  // namespace

core::Expected<std::uint64_t> deserialize_u64_loose(const json& value) {
  auto r = loose(value);
  if (!r) return core::fail(core::ErrorCode::network, loose_text(r.error(), "buildVersion", value));
  return r->value_or(0);
}

core::Expected<std::optional<std::uint64_t>> deserialize_option_u64_loose(const json& value) {
  auto r = loose(value);
  if (!r) return core::fail(core::ErrorCode::network, loose_text(r.error(), "size", value));
  return *r;
}

core::Expected<LocalReleaseMetadata> parse_release_metadata(std::string_view text) {
  try {
    json doc = parse_strict(text);
    // Without this test a valid array or number would look like a document with every field
    // absent.
    if (!doc.is_object())
      return core::fail(core::ErrorCode::network, "release metadata must be a JSON object");
    LocalReleaseMetadata m;
    read_string(doc, "baseVersion", m.base_version);
    if (const json* b = field(doc, "buildVersion")) {
      auto n = deserialize_u64_loose(*b);
      if (!n) return std::unexpected(n.error());
      m.build_version = *n;
    }
    read_string(doc, "releaseVersion", m.release_version, "version");
    read_string(doc, "notes", m.notes);
    read_string(doc, "releaseNotes", m.release_notes);
    read_string(doc, "content", m.content);
    read_string(doc, "description", m.description);
    read_string(doc, "publishedAt", m.published_at);
    if (const json* c = field(doc, "compatibility")) m.compatibility = read_compatibility(*c);
    read_bool(doc, "autoUpgrade", m.auto_upgrade, "auto_upgrade");
    if (const json* a = field(doc, "artifacts")) {
      if (!a->is_array()) return core::fail(core::ErrorCode::network, type_error("artifacts", "array"));
      for (const auto& item : *a) m.artifacts.push_back(read_artifact(item));
    }
    if (const json* ms = field(doc, "mirrors")) {
      if (!ms->is_array()) return core::fail(core::ErrorCode::network, type_error("mirrors", "array"));
      for (const auto& item : *ms) m.mirrors.push_back(read_mirror(item));
    }
    return m;
  } catch (const Reject& e) {
    // Reject is not a json::exception, so each needs its own handler.
    return core::fail(core::ErrorCode::network, e.what());
  } catch (const json::exception& e) {
    return core::fail(core::ErrorCode::network, e.what());
  }
}

nlohmann::ordered_json to_json(const UpdateCheckPayload& p) {
  using Json = nlohmann::ordered_json;
  Json out = Json::object();
  out["version"] = p.version;
  out["notes"] = p.notes;
  out["baseVersion"] = p.base_version;
  out["buildVersion"] = p.build_version;
  out["publishedAt"] = p.published_at;
  // A list of pairs that each begin with a string becomes a JSON object, not an array of arrays.
  out["compatibility"] = Json{{"compatibleWithOlderVersions", p.compatibility.compatible_with_older_versions},
                              {"minCompatibleVersion", p.compatibility.min_compatible_version},
                              {"notice", p.compatibility.notice}};
  out["autoUpgrade"] = p.auto_upgrade;
  // The key is written even without a path, as null.
  out["artifactPath"] = p.artifact_path ? Json(*p.artifact_path) : Json(nullptr);
  return out;
}

}  // namespace update
