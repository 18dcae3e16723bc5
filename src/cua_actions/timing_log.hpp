#pragma once
// The runtime-log record every action leaves: what ran, how long it took, a short summary of its
// parameters (long texts only as a preview) and the essentials of its result.
#include <chrono>
#include <nlohmann/json.hpp>
#include <string_view>

#include "logging/logging.hpp"

namespace cua_actions {

inline constexpr std::string_view kTimingComponent = "cua-actions-macos";

nlohmann::json summarize_action_params(std::string_view action, const nlohmann::json& params);

// The record itself, for a known duration in whole milliseconds.
logging::LogInput action_timing_record(std::string_view component, std::string_view action,
                                       uint64_t duration_ms, const nlohmann::json& params,
                                       const nlohmann::json& result);

// Builds the record for the time since `start` and hands it to the log; the outcome is ignored.
void log_native_action_timing(std::string_view component, std::string_view action,
                              std::chrono::steady_clock::time_point start, const nlohmann::json& params,
                              const nlohmann::json& result);

}  // namespace cua_actions
