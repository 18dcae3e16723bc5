#include "core/args.hpp"
#include "core/dispatcher.hpp"
#include "core/json_bytes.hpp"
#include "workspace_scan.hpp"

namespace workspace_scan {
namespace {

using core::json;

namespace args = core::args;

// The fields of the one record argument "input"; a bad field fails the call as an error of "input".
std::expected<ScanInput, std::string> decode_fields(const json& input) {
  HALVON_TRY(primary, args::required_field<std::vector<std::string>>(input, "primary_exts"));
  HALVON_TRY(secondary, args::required_field<std::vector<std::string>>(input, "secondary_exts"));
  ScanInput out;
  out.primary_exts = std::move(primary);
  out.secondary_exts = std::move(secondary);
  // May be left out, but when it is there (null included) it must be a boolean.
  if (args::find(input, "scan_cloud")) {
    HALVON_TRY(scan_cloud, args::required_field<bool>(input, "scan_cloud"));
    out.scan_cloud = scan_cloud;
  }
  return out;
}

core::Expected<ScanInput> decode_input(const json& a, std::string_view cmd) {
  HALVON_TRY(input, args::required<json::object_t>(a, "input", cmd));
  auto decoded = decode_fields(json(std::move(input)));
  if (!decoded) return std::unexpected(args::arg_error(cmd, "input", decoded.error()));
  return std::move(*decoded);
}

}  // namespace

void register_commands(core::Dispatcher& d) {
  d.bind("scan_workspace_folders", [](const json& args, const core::CallContext& ctx) -> core::Result {
    HALVON_TRY(input, decode_input(args, ctx.command));
    auto deadline = std::chrono::steady_clock::now() + kScanBudget;
    auto results = scan_workspace_folders(input, lookup_user_folders(),
                                          [deadline] { return std::chrono::steady_clock::now() > deadline; });
    core::Json out = core::Json::array();
    for (const auto& r : results) out.push_back(to_json(r));
    return out;
  });

  d.bind("create_workspace_folder", [](const json&, const core::CallContext&) -> core::Result {
    auto path = create_workspace_folder(lookup_user_folders());
    if (!path) return core::fail(path.error());
    return *path;
  });
}

}  // namespace workspace_scan
