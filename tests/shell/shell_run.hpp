#pragma once
// Runs the real window shell once on a private X server with the given callbacks, in a fresh
// HOME and with nothing of a WebDriver's or a screen reader's around it. A callback ends the run
// with `app.request_exit(code)`; a run that nothing ends gives up after a while with kGaveUp
// (only a guard against hanging the test run; nothing is timed).
#include <glib.h>
#include <gtest/gtest.h>

#include "app_config.hpp"
#include "assets.hpp"
#include "core/app_handle.hpp"
#include "core/dispatcher.hpp"
#include "shell/shell.hpp"
#include "support/scoped_env.hpp"
#include "support/x_session.hpp"  // tests/cua_actions/support

namespace shell_test {

inline constexpr int kGaveUp = 99;

inline int run_shell_once(const shell::Callbacks& callbacks) {
  constexpr guint kGiveUpSeconds = 90;
  halvon_test::TempDir home;
  halvon_test::ScopedEnv home_env("HOME", home.path().c_str());
  halvon_test::ScopedEnv no_atk("NO_AT_BRIDGE", "1");
  halvon_test::ScopedEnv no_automation("HALVON_ALLOW_AUTOMATION", nullptr);
  halvon_test::ScopedEnv no_driver("WEBKIT_INSPECTOR_SERVER", nullptr);
  cua_test::XSession x(1280, 900, false);

  core::Dispatcher dispatcher;
  dispatcher.set_app(&shell::app_handle());
  auto context = app_config::generate_context(app_config::embedded_assets());
  g_timeout_add_seconds(
      kGiveUpSeconds,
      [](gpointer) -> gboolean {
        shell::app_handle().request_exit(kGaveUp);
        return G_SOURCE_REMOVE;
      },
      nullptr);
  auto code = shell::run(context, dispatcher, callbacks);
  EXPECT_TRUE(code) << code.error().message;
  return code ? *code : kGaveUp;
}

}  // namespace shell_test
