// Every command of the table has a body from the module the table names as its owner, or belongs
// to a module this build does not have yet and says so when called.
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <map>
#include <set>
#include <string>

#include "account/account.hpp"
#include "app/register_commands.hpp"
#include "attachments/attachments.hpp"
#include "core/command_table.hpp"
#include "core/dispatcher.hpp"
#include "cua_actions/cua_actions.hpp"
#include "logging/commands.hpp"
#include "notifications/notifications.hpp"
#include "platform/platform.hpp"
#include "session/session.hpp"
#include "sidecar/sidecar.hpp"
#include "update/update.hpp"
#include "workspace_scan/workspace_scan.hpp"

namespace {

using core::Dispatcher;

// The owners whose modules are not built yet: their commands answer "not available".
const std::set<std::string_view> kNotBuilt = {};
// Single commands of a built module that are still to come; they answer "not available" too.
const std::set<std::string_view> kCommandsNotBuilt = {};

std::set<std::string_view> bound_by(const std::function<void(Dispatcher&)>& register_fn) {
  Dispatcher d;
  register_fn(d);
  std::set<std::string_view> out;
  for (const auto& entry : core::command_table())
    if (d.is_bound(entry.name)) out.insert(entry.name);
  return out;
}

std::set<std::string_view> owned_by(std::string_view owner) {
  std::set<std::string_view> out;
  for (const auto& entry : core::command_table())
    if (entry.owner == owner && !kCommandsNotBuilt.contains(entry.name)) out.insert(entry.name);
  return out;
}

TEST(CommandOwners, each_module_binds_exactly_the_commands_the_table_gives_it) {
  const std::map<std::string_view, std::function<void(Dispatcher&)>> modules = {
      {"account", account::register_commands},
      {"attachments", attachments::register_commands},
      {"cua_actions", cua_actions::register_commands},
      {"logging", logging::register_commands},
      {"notifications", notifications::register_commands},
      {"platform", platform::register_commands},
      {"session", session::register_commands},
      {"sidecar", sidecar::register_commands},
      {"update", update::register_commands},
      {"workspace_scan", workspace_scan::register_commands},
  };
  std::set<std::string_view> by_modules;
  for (const auto& [owner, register_fn] : modules) {
    auto bound = bound_by(register_fn);
    EXPECT_EQ(bound, owned_by(owner)) << owner;
    by_modules.insert(bound.begin(), bound.end());
  }
  // What the app layer binds itself is owned by "app".
  std::set<std::string_view> by_app;
  for (auto name : bound_by(app::register_all_commands))
    if (!by_modules.contains(name)) by_app.insert(name);
  EXPECT_EQ(by_app, owned_by("app"));

  // Every owner is a built module, the app, or a module still to come.
  for (const auto& entry : core::command_table()) {
    bool known = modules.contains(entry.owner) || entry.owner == "app" || kNotBuilt.contains(entry.owner);
    EXPECT_TRUE(known) << entry.name << " names the unknown owner " << entry.owner;
  }
}

TEST(CommandOwners, commands_of_modules_not_built_yet_say_so) {
  Dispatcher d;
  app::register_all_commands(d);
  for (const auto& entry : core::command_table()) {
    if (!kNotBuilt.contains(entry.owner) && !kCommandsNotBuilt.contains(entry.name)) continue;
    EXPECT_FALSE(d.is_bound(entry.name)) << entry.name;
    if (entry.mode != core::CommandMode::Sync) continue;  // the answer is the same, only later
    std::promise<core::Result> answer;
    ASSERT_TRUE(
        d.invoke(entry.name, core::json::object(), [&](core::Result r) { answer.set_value(std::move(r)); }));
    auto r = answer.get_future().get();
    ASSERT_FALSE(r.has_value()) << entry.name;
    EXPECT_EQ(r.error(), "command " + std::string(entry.name) + " is not available in this build");
  }
}

}  // namespace
