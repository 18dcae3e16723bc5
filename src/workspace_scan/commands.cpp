#include "core/args.hpp"
#include "core/dispatcher.hpp"
#include "workspace_scan.hpp"

namespace workspace_scan {
namespace {

using core::json;

core::Expected<std::vector<std::string>> ext_list(const json& input, const char* field,
                                                              std::string_view cmd) {
  auto it = input.find(field);
  if (it == input.end())
    return std::unexpected(core::args::arg_error(cmd, "input", std::string("missing field `") + field + "`"));
  auto list = core::args::Decoder<std::vector<std::string>>::decode(*it);
  if (!list)
    return std::unexpected(core::args::arg_error(
        cmd, "input", std::string("invalid type for `") + field + "`: expected a sequence of strings, found " +
                          std::string(core::args::json_type_name(*it))));
  return std::move(*list);
}

core::Expected<ScanInput> decode_input(const json& args, std::string_view cmd) {
  HALVON_TRY(input, core::args::required<json>(args, "input", cmd));
  if (!input.is_object())
    return std::unexpected(core::args::arg_error(
        cmd, "input", "invalid type: expected struct ScanInput, found " + std::string(core::args::json_type_name(input))));
  ScanInput out;
  HALVON_TRY(primary, ext_list(input, "primary_exts", cmd));
  HALVON_TRY(secondary, ext_list(input, "secondary_exts", cmd));
  out.primary_exts = std::move(primary);
  out.secondary_exts = std::move(secondary);
  if (auto it = input.find("scan_cloud"); it != input.end()) {
    if (!it->is_boolean())
      return std::unexpected(core::args::arg_error(
          cmd, "input", "invalid type for `scan_cloud`: expected a boolean, found " + std::string(core::args::json_type_name(*it))));
    out.scan_cloud = it->get<bool>();
  }
  return out;
}

}  // namespace

void register_commands(core::Dispatcher& d) {
  d.bind("scan_workspace_folders", [](const json& args, const core::CallContext& ctx) -> core::Result {
    HALVON_TRY(input, decode_input(args, ctx.command));
    auto deadline = std::chrono::steady_clock::now() + kScanBudget;
    auto results = scan_workspace_folders(input, lookup_user_folders(),
                                          [deadline] { return std::chrono::steady_clock::now() > deadline; });
    json out = json::array();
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
