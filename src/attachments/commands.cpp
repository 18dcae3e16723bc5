#include "attachments/attachments.hpp"
#include "attachments/clipboard.hpp"
#include "attachments/open_with.hpp"
#include "attachments/pickers.hpp"
#include "attachments/pipeline.hpp"
#include "attachments/renderer_fs.hpp"
#include "core/args.hpp"
#include "core/dispatcher.hpp"
#include "core/renderer_fs_grant.hpp"
#include "core/text.hpp"

namespace attachments {
namespace {

using core::json;
namespace args = core::args;

template <class Fn>
void bind_path_command(core::Dispatcher& d, std::string_view name, Fn fn) {
  d.bind(name, [fn](const json& a, const core::CallContext& ctx) -> core::Result {
    HALVON_TRY(state, core::require_state(ctx));
    HALVON_TRY(path, args::required<std::string>(a, "path", ctx.command));
    return fn(*state, path);
  });
}

core::Result allow_paths(const json& a, const core::CallContext& ctx) {
  HALVON_TRY(state, core::require_state(ctx));
  HALVON_TRY(items, args::required<json::array_t>(a, "items", ctx.command));
  struct Item {
    std::string path;
    bool recursive;
  };
  std::vector<Item> decoded;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const auto& item = items[i];
    auto where = "item " + std::to_string(i) + ": ";
    if (!item.is_object())
      return std::unexpected(args::arg_error(ctx.command, "items",
                                             where + args::wrong_type("struct RendererFsGrantItem", item)));
    auto path = args::required_field<std::string>(item, "path");
    if (!path) return std::unexpected(args::arg_error(ctx.command, "items", where + path.error()));
    auto recursive = args::optional_field<bool>(item, "recursive");
    if (!recursive) return std::unexpected(args::arg_error(ctx.command, "items", where + recursive.error()));
    decoded.push_back({*path, recursive->value_or(false)});
  }
  for (const auto& item : decoded) {
    if (core::text::trim(item.path).empty()) continue;
    if (auto g = core::grant_renderer_read_path(*state, item.path, item.recursive); !g)
      return core::fail(g.error());
  }
  return json(nullptr);
}

core::Result parse_attachment(const json& a, const core::CallContext& ctx) {
  HALVON_TRY(attachment, args::present(a, "attachment", ctx.command));
  std::optional<std::string> resolved;
  if (attachment.is_object()) {
    auto path = attachment.find("path");
    if (path != attachment.end() && path->is_string() &&
        !core::text::trim(path->get_ref<const std::string&>()).empty()) {
      HALVON_TRY(state, core::require_state(ctx));
      auto checked =
          ensure_renderer_read_access(*state, core::text::trim(path->get_ref<const std::string&>()), false);
      if (!checked) return core::fail(checked.error());
      resolved = core::text::repaired(checked->string());
    }
  }
  return parse_attachment_for_context_impl(attachment, resolved);
}

}  // namespace

void register_commands(core::Dispatcher& d) {
  d.bind("renderer_fs_allow_paths", allow_paths);
  bind_path_command(d, "renderer_fs_exists", renderer_fs_exists);
  bind_path_command(d, "renderer_fs_stat", renderer_fs_stat);
  bind_path_command(d, "renderer_fs_read_dir", renderer_fs_read_dir);
  bind_path_command(d, "renderer_fs_read_file", renderer_fs_read_file);
  bind_path_command(d, "renderer_fs_read_text_file", renderer_fs_read_text_file);
  d.bind("renderer_fs_copy_file", [](const json& a, const core::CallContext& ctx) -> core::Result {
    HALVON_TRY(state, core::require_state(ctx));
    HALVON_TRY(from, args::required<std::string>(a, "from", ctx.command));
    HALVON_TRY(to, args::required<std::string>(a, "to", ctx.command));
    return renderer_fs_copy_file(*state, from, to);
  });
  d.bind("read_image_data_url", [](const json& a, const core::CallContext& ctx) -> core::Result {
    HALVON_TRY(state, core::require_state(ctx));
    HALVON_TRY(path, args::required<std::string>(a, "path", ctx.command));
    HALVON_TRY(mime, args::optional<std::string>(a, "mimeType", ctx.command));
    return read_image_data_url(*state, path, mime);
  });
  d.bind("parse_attachment_for_context", parse_attachment);

  d.bind("pick_native_files", [](const json& a, const core::CallContext& ctx) -> core::Result {
    HALVON_TRY(language, args::required<std::string>(a, "language", ctx.command));
    HALVON_TRY(multiple, args::required<bool>(a, "multiple", ctx.command));
    return pick_native_files(language, multiple);
  });
  d.bind("pick_native_directory", [](const json& a, const core::CallContext& ctx) -> core::Result {
    HALVON_TRY(language, args::required<std::string>(a, "language", ctx.command));
    return pick_native_directory(language);
  });
  d.bind("list_open_with_options", [](const json& a, const core::CallContext& ctx) -> core::Result {
    HALVON_TRY(path, args::required<std::string>(a, "path", ctx.command));
    return list_open_with_options(path);
  });
  d.bind("open_path_with", [](const json& a, const core::CallContext& ctx) -> core::Result {
    HALVON_TRY(path, args::required<std::string>(a, "path", ctx.command));
    HALVON_TRY(option, args::required<std::string>(a, "optionId", ctx.command));
    if (auto r = open_path_with(path, option); !r) return core::fail(r.error());
    return json(nullptr);
  });
  d.bind("open_path", [](const json& a, const core::CallContext& ctx) -> core::Result {
    HALVON_TRY(path, args::required<std::string>(a, "path", ctx.command));
    if (auto r = open_external_path(path); !r) return core::fail(r.error());
    return json(nullptr);
  });
  d.bind("read_clipboard_file_paths", [](const json&, const core::CallContext&) -> core::Result {
    return json(read_clipboard_file_paths());
  });
  d.bind("materialize_clipboard_files", [](const json& a, const core::CallContext& ctx) -> core::Result {
    HALVON_TRY(files, args::required<json::array_t>(a, "files", ctx.command));
    for (std::size_t i = 0; i < files.size(); ++i) {
      const auto& f = files[i];
      if (!f.is_object())
        return std::unexpected(args::arg_error(
            ctx.command, "files",
            "item " + std::to_string(i) + ": " + args::wrong_type("struct ClipboardFilePayload", f)));
      auto data = args::required_field<std::string>(f, "dataBase64");
      if (!data) return std::unexpected(args::arg_error(ctx.command, "files", data.error()));
      auto name = args::optional_field<std::string>(f, "name");
      if (!name) return std::unexpected(args::arg_error(ctx.command, "files", name.error()));
    }
    return materialize_clipboard_files(json(files));
  });
}

}  // namespace attachments
