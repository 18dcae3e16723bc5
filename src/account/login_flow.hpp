#pragma once
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "core/result.hpp"

namespace core {
class AppHandle;
class Dispatcher;
}  // namespace core

namespace account {

class Url;

struct LoginArgs {
  std::optional<std::string> cloud_web_url, env_key, locale, auth_backend, login_path, gatewyn_auth_base,
      device_id;
};

// Everything start_login_flow derives before it opens the browser.
struct LoginPlan {
  std::string locale, backend, trace_id, callback_url, cloud_base, login_url, env_key, token_account,
      member_centre_url;
  bool personal = true;
};

// Opens an address in the default browser; tests pass a fake.
using Opener = std::function<core::Expected<void>(const std::string& url)>;
core::Expected<void> open_in_browser(const std::string& url);

core::Expected<LoginPlan> plan_login(const LoginArgs& args, uint16_t port);
std::string member_center_url_for_login(const Url& login_url, std::string_view backend);

core::Result start_login_flow(const LoginArgs& args, core::AppHandle* app, const Opener& open);
core::Result start_logout_flow(const std::string& logout_url, core::AppHandle* app, const Opener& open);

void register_login_commands(core::Dispatcher& d);

}  // namespace account
