#include "core/bind.hpp"
#include "core/json_bytes.hpp"
#include "workspace_scan.hpp"

namespace workspace_scan {
using core::json;
namespace cmd = core::cmd;

void register_commands(core::Dispatcher& d) {
  core::bind<cmd::ScanWorkspaceFolders>(
      d, [](cmd::ScanWorkspaceFolders in, const core::CallContext&) -> core::Result {
        ScanInput input{std::move(in.input.primary_exts), std::move(in.input.secondary_exts),
                        in.input.scan_cloud.value_or(false)};
        auto deadline = std::chrono::steady_clock::now() + kScanBudget;
        auto results = scan_workspace_folders(
            input, lookup_user_folders(), [deadline] { return std::chrono::steady_clock::now() > deadline; });
        core::Json out = core::Json::array();
        for (const auto& r : results) out.push_back(to_json(r));
        return out;
      });

  core::bind<cmd::CreateWorkspaceFolder>(
      d, [](cmd::CreateWorkspaceFolder, const core::CallContext&) -> core::Result {
        auto path = create_workspace_folder(lookup_user_folders());
        if (!path) return core::fail(path.error());
        return *path;
      });
}

}  // namespace workspace_scan
