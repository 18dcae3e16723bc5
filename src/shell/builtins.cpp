#include "builtins.hpp"

namespace shell {

void BuiltinTable::add(std::string name, SyncBuiltin fn) {
  table_[std::move(name)] = [fn = std::move(fn)](WebWindow& win, const json& args, std::string_view cmd,
                                                 const Reply& reply) { reply(fn(win, args, cmd)); };
}

void BuiltinTable::add_async(std::string name, AsyncBuiltin fn) { table_[std::move(name)] = std::move(fn); }

const AsyncBuiltin* BuiltinTable::find(const std::string& name) const {
  auto it = table_.find(name);
  return it == table_.end() ? nullptr : &it->second;
}

void call_builtin(WebWindow& win, const std::string& name, const json& args, const Reply& reply) {
  core::assert_main_thread();
  static const BuiltinTable table = [] {
    BuiltinTable t;
    add_window_builtins(t);
    add_path_builtins(t);
    add_fs_builtins(t);
    add_dialog_builtins(t);
    add_misc_builtins(t);
    return t;
  }();
  const AsyncBuiltin* fn = table.find(name);
  if (!fn) {
    // Granted but without a meaning here (menus, trays, images of the desktop shell).
    reply(core::fail(core::ErrorCode::not_available, name + " is not supported by this shell"));
    return;
  }
  auto bar = name.find('|');
  std::string_view cmd =
      bar == std::string::npos ? std::string_view(name) : std::string_view(name).substr(bar + 1);
  // A built-in that throws answers an error instead of ending the program; the reply answers
  // once, so a built-in that answered before it threw keeps its answer.
  try {
    (*fn)(win, args, cmd, reply);
  } catch (const std::exception& e) {
    reply(core::fail(core::ErrorCode::internal, name + " failed: " + e.what()));
  } catch (...) {
    reply(core::fail(core::ErrorCode::internal, name + " failed"));
  }
}

}  // namespace shell
