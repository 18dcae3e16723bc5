/*
 * Turns a finished action into one log record and writes it. The logging call measures the time
 * since a steady-clock start and passes whole milliseconds to the record builder, which summarises
 * the parameters, condenses the result JSON and fills in the log input. The functions keep no
 * state between calls, and missing or oddly typed fields are tolerated, not treated as errors.
 */
#include "timing_log.hpp"

#include "core/text.hpp"
#include "params.hpp"

namespace cua_actions {
namespace {

using nlohmann::json;

// A missing key becomes JSON null, so the summary has the same keys whether or not the caller sent
// them.
json copy(const json& params, const char* key) {
  const auto* v = param(params, key);
  return v ? *v : json(nullptr);
}

// Length and preview count Unicode scalar values, so a preview never splits a character.
void text_summary(json& out, const json& params, const char* key, const char* length_key,
                  const char* preview_key, size_t preview_chars) {
  // A missing text gives length 0 and an empty preview. A text of 200 characters with a limit of
  // 80 records length 200 and its first 80 characters.
  auto text = text_param(params, key);
  std::u32string chars = text ? core::text::to_scalars(*text) : std::u32string();
  out[length_key] = chars.size();
  out[preview_key] = core::text::from_scalars(chars.substr(0, preview_chars));
}

}  // namespace

json summarize_action_params(std::string_view action, const json& params) {
  json out = json::object();
  if (action == "click" || action == "right_click" || action == "move") {
    out["position"] = copy(params, "position");
  } else if (action == "drag") {
    out["position1"] = copy(params, "position1");
    out["position2"] = copy(params, "position2");
  } else if (action == "scroll") {
    out["position"] = copy(params, "position");
    out["amount"] = copy(params, "amount");
  } else if (action == "type") {
    text_summary(out, params, "text", "textLength", "textPreview", 80);
  } else if (action == "press") {
    out["key"] = copy(params, "key");
  } else if (action == "press_combination") {
    for (const char* k : {"key1", "key2", "key3"}) out[k] = copy(params, k);
  } else if (action == "open_app") {
    out["appName"] = copy(params, "app_name");
  } else if (action == "screenshot") {
    out["displayId"] = copy(params, "display_id");
    out["contentsOnly"] = copy(params, "contents_only");
  } else if (action == "run_applescript") {
    text_summary(out, params, "script", "scriptLength", "scriptPreview", 120);
  } else {
    // An action without a branch above is recorded with its parameters whole and uncut.
    return params;
  }
  return out;
}

logging::LogInput action_timing_record(std::string_view component, std::string_view action,
                                       uint64_t duration_ms, const json& params, const json& result) {
  // Success needs a boolean true under "ok"; a missing field, another type or a result that is no
  // object counts as failed, which also sets the level to "warn".
  auto ok_it = result.find("ok");
  bool ok = ok_it != result.end() && ok_it->is_boolean() && ok_it->get<bool>();

  json result_digest = {{"ok", ok}};
  if (auto e = result.find("error"); e != result.end() && e->is_string())
    result_digest["error"] =
        core::text::from_scalars(core::text::to_scalars(e->get<std::string>()).substr(0, 160));
  // Only these short fields are taken from the data, so a bulky one such as a screenshot's image
  // URL stays out of the log.
  if (auto d = result.find("data"); d != result.end() && d->is_object()) {
    for (const char* k : {"width", "height", "pid"})
      if (auto v = d->find(k); v != d->end()) result_digest[k] = *v;
    if (auto v = d->find("display_id"); v != d->end()) result_digest["displayId"] = *v;
  }

  logging::LogInput in;
  in.level = ok ? "info" : "warn";
  in.source = std::string(logging::kNativeSource);
  in.component = std::string(component);
  in.event = "cua.action.timing";
  in.message = "CUA native action " + std::string(action) + (ok ? " completed" : " failed") + " in " +
               std::to_string(duration_ms) + "ms";
  in.mode = "cua";
  in.target = std::string(action);
  in.data = json{{"action", action},
                 {"durationMs", duration_ms},
                 {"durationSeconds", static_cast<double>(duration_ms) / 1000.0},
                 {"params", summarize_action_params(action, params)},
                 {"result", std::move(result_digest)}};
  return in;
}

void log_native_action_timing(std::string_view component, std::string_view action,
                              std::chrono::steady_clock::time_point start, const json& params,
                              const json& result) {
  auto elapsed = std::chrono::steady_clock::now() - start;
  // The cast drops the fraction: 1.9 ms is logged as 1 ms.
  auto ms = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
  (void)logging::write_log(action_timing_record(component, action, ms, params, result));
}

}  // namespace cua_actions
