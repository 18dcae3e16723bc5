/*
 * Binds the renderer's attachment commands to the functions that carry them out. register_commands
 * ties an argument type to a handler on the dispatcher; the handler calls the module function and
 * answers JSON or an error. Commands that read or copy files for the renderer first fetch the
 * shared state from the call context and pass it on, and allow_paths adds read grants to that
 * state. Pickers, opening and clipboard commands work without it.
 */
#include "attachments/attachments.hpp"
#include "attachments/clipboard.hpp"
#include "attachments/open_with.hpp"
#include "attachments/pickers.hpp"
#include "attachments/pipeline.hpp"
#include "attachments/renderer_fs.hpp"
#include "core/bind.hpp"
#include "core/renderer_fs_grant.hpp"
#include "core/text.hpp"

namespace attachments {
namespace {

using core::json;
namespace cmd = core::cmd;

// The renderer file commands that take one path.
template <class Args, class Fn>
void bind_path_command(core::Dispatcher& d, Fn fn) {
  // Fits argument types with a `path` member and functions that take the state and that path.
  // Commands with other arguments have handlers of their own in register_commands.
  core::bind<Args>(d, [fn](Args in, const core::CallContext& ctx) -> core::Result {
    HALVON_TRY(state, core::require_state(ctx));
    return fn(*state, in.path);
  });
}

core::Result allow_paths(cmd::RendererFsAllowPaths in, const core::CallContext& ctx) {
  HALVON_TRY(state, core::require_state(ctx));
  // Items are granted in order and the first failure ends the command; grants made before it are
  // not taken back here. Blank paths are skipped, and an item that does not say whether it is
  // recursive is granted as not recursive.
  for (const auto& item : in.items) {
    if (core::text::trim(item.path).empty()) continue;
    if (auto g = core::grant_renderer_read_path(*state, item.path, item.recursive.value_or(false)); !g)
      return core::fail(g.error());
  }
  return json(nullptr);
}

// A path in the attachment must pass the read check before parsing starts. Without a usable path,
// `resolved` stays empty and the parser gets the attachment alone.
core::Result parse_attachment(cmd::ParseAttachmentForContext in, const core::CallContext& ctx) {
  const json& attachment = in.attachment;
  std::optional<std::string> resolved;
  if (attachment.is_object()) {
    auto path = attachment.find("path");
    if (path != attachment.end() && path->is_string() &&
        !core::text::trim(path->get_ref<const std::string&>()).empty()) {
      // The state is fetched inside this branch, so an attachment that carries no path does not
      // need one.
      HALVON_TRY(state, core::require_state(ctx));
      auto checked =
          ensure_renderer_read_access(*state, core::text::trim(path->get_ref<const std::string&>()), false);
      // A refused path ends the command; it does not fall back to parsing without the path.
      if (!checked) return core::fail(checked.error());
      resolved = core::text::repaired(checked->string());
    }
  }
  return parse_attachment_for_context_impl(attachment, resolved);
}

}  // namespace

// The template argument of a binding selects the command, so the handler's first parameter must be
// that same type.
void register_commands(core::Dispatcher& d) {
  core::bind<cmd::RendererFsAllowPaths>(d, allow_paths);
  bind_path_command<cmd::RendererFsExists>(d, renderer_fs_exists);
  bind_path_command<cmd::RendererFsStat>(d, renderer_fs_stat);
  bind_path_command<cmd::RendererFsReadDir>(d, renderer_fs_read_dir);
  bind_path_command<cmd::RendererFsReadFile>(d, renderer_fs_read_file);
  bind_path_command<cmd::RendererFsReadTextFile>(d, renderer_fs_read_text_file);
  core::bind<cmd::RendererFsCopyFile>(
      d, [](cmd::RendererFsCopyFile in, const core::CallContext& ctx) -> core::Result {
        HALVON_TRY(state, core::require_state(ctx));
        return renderer_fs_copy_file(*state, in.from, in.to);
      });
  core::bind<cmd::ReadImageDataUrl>(
      d, [](cmd::ReadImageDataUrl in, const core::CallContext& ctx) -> core::Result {
        HALVON_TRY(state, core::require_state(ctx));
        return read_image_data_url(*state, in.path, in.mime_type);
      });
  core::bind<cmd::ParseAttachmentForContext>(d, parse_attachment);

  core::bind<cmd::PickNativeFiles>(d, [](cmd::PickNativeFiles in, const core::CallContext&) -> core::Result {
    return pick_native_files(in.language, in.multiple);
  });
  core::bind<cmd::PickNativeDirectory>(
      d, [](cmd::PickNativeDirectory in, const core::CallContext&) -> core::Result {
        return pick_native_directory(in.language);
      });
  core::bind<cmd::ListOpenWithOptions>(
      d, [](cmd::ListOpenWithOptions in, const core::CallContext&) -> core::Result {
        return list_open_with_options(in.path);
      });
  core::bind<cmd::OpenPathWith>(d, [](cmd::OpenPathWith in, const core::CallContext&) -> core::Result {
    // Success has no value to report here, so it is answered as JSON null.
    if (auto r = open_path_with(in.path, in.option_id); !r) return core::fail(r.error());
    return json(nullptr);
  });
  core::bind<cmd::OpenPath>(d, [](cmd::OpenPath in, const core::CallContext&) -> core::Result {
    if (auto r = open_external_path(in.path); !r) return core::fail(r.error());
    return json(nullptr);
  });
  core::bind<cmd::ReadClipboardFilePaths>(
      d, [](cmd::ReadClipboardFilePaths, const core::CallContext&) -> core::Result {
        // With no display or no files this answers an empty array, not an error.
        return json(read_clipboard_file_paths());
      });
  core::bind<cmd::MaterializeClipboardFiles>(
      d, [](cmd::MaterializeClipboardFiles in, const core::CallContext&) -> core::Result {
        json files = json::array();
        for (auto& f : in.files) {
          // materialize_clipboard_files takes JSON, so the typed items are rebuilt in that form.
          // The base64 text can be very large and is moved, which leaves the arguments spent.
          json file{{"dataBase64", std::move(f.data_base64)}};
          // Left out when absent, which makes the file take its numbered fallback name.
          if (f.name) file["name"] = std::move(*f.name);
          files.push_back(std::move(file));
        }
        return materialize_clipboard_files(files);
      });
}

}  // namespace attachments
