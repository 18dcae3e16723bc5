// start_login_flow and start_logout_flow: bind the loopback listener, start its wait, open the
// browser, answer at once. cancel_login_flow ends the sign-in waits the page gave up on.
#include "login_flow.hpp"

#include <cstring>
#include <iostream>
#include <memory>

#include "core/app_handle.hpp"
#include "core/bind.hpp"
#include "core/build_flavor.hpp"
#include "core/runtime.hpp"
#include "core/text.hpp"
#include "flavor.hpp"
#include "keychain.hpp"
#include "login_wait.hpp"
#include "platform/opener.hpp"
#include "url.hpp"

namespace account {
namespace {

using core::CallContext;
using core::json;
using core::Result;
namespace cmd = core::cmd;

// A null app drops the event, so both flows can run with no application attached.
void emit(core::AppHandle* app, std::string_view event, const json& payload) {
  if (app) app->emit(event, payload);
}

}  // namespace

core::Expected<void> open_in_browser(const std::string& url, const LateOpenFailure& failed_later) {
  // Only web addresses reach the desktop's opener.
  if (!is_http_url(url))
    return core::fail(core::ErrorCode::invalid_argument, "refusing to open a non-http(s) address");
  return platform::open_link(url, failed_later);
}

// Keeps the scheme, host and port of the login address and swaps only the path. For gatewyn,
// "/gatewyn/login" gives "/gatewyn/account", while "/api/gatewyn/auth/login" does not begin with
// "/gatewyn" and gives "/account".
std::string member_center_url_for_login(const Url& login_url, std::string_view backend) {
  Url u(login_url);
  // The login query carries the callback address and its trace id, which must not travel on in
  // this link.
  u.clear_query_and_fragment();
  if (backend == "gatewyn")
    u.set_path(login_url.path().starts_with("/gatewyn") ? "/gatewyn/account" : "/account");
  else
    u.set_path("/console");
  return u.text();
}

// Derives the addresses and keys of one attempt without starting anything. The port must already
// be bound, because it is written into the callback address.
core::Expected<LoginPlan> plan_login(const LoginArgs& a, uint16_t port) {
  LoginPlan p;
  const std::string loc = a.locale.value_or("");
  // "ZH" gives "zh", but "zh-CN" has five characters and falls back to "en", as does a missing
  // locale.
  p.locale = loc.size() == 2 && core::text::ascii_lower(loc) == "zh" ? "zh" : "en";
  // " Gatewyn " counts as "gatewyn"; a missing or unknown name becomes "cloud". Later tests can
  // therefore compare the exact lower-case word.
  p.backend = core::text::ascii_lower(core::text::trim(a.auth_backend.value_or(""))) == "gatewyn" ? "gatewyn"
                                                                                                  : "cloud";
  p.trace_id = new_trace_id();

  auto cb = Url::parse("http://127.0.0.1:" + std::to_string(port) + "/auth/login");
  if (!cb)
    return core::fail(core::ErrorCode::invalid_argument,
                      "failed to build callback url: " + cb.error().message);
  // The id comes back in the callback's query, where accept_loop compares it to tell this attempt
  // from another one.
  cb->append_query("trace_id", p.trace_id);
  p.callback_url = cb->text();

  // Parsed for both backends, so an unusable cloud address fails a gatewyn sign-in too, even when
  // its login page is on another host.
  auto base = Url::parse(normalize_cloud_web_url(a.cloud_web_url));
  if (!base)
    return core::fail(core::ErrorCode::invalid_argument, "invalid cloud web url: " + base.error().message);
  std::string login_path(core::text::trim(a.login_path.value_or("")));

  std::optional<Url> login;
  if (p.backend == "gatewyn") {
    // A given login path is placed on the cloud host, and gatewyn_auth_base is then not read.
    // Without one, the auth base supplies the host and the path is fixed.
    if (!login_path.empty()) {
      login = *base;
      login->set_path(login_path);
    } else {
      std::string gb(core::text::trim(a.gatewyn_auth_base.value_or("")));
      auto g = Url::parse(
          normalize_cloud_web_url(gb.empty() ? std::string(core::build::identity_base_url()) : gb));
      if (!g)
        return core::fail(core::ErrorCode::invalid_argument,
                          "invalid Gatewyn auth base: " + g.error().message);
      login = std::move(*g);
      login->set_path("/api/gatewyn/auth/login");
    }
    // Cleared before the appends, so a query that came with the base address cannot mix with the
    // parameters added here.
    login->clear_query_and_fragment();
    login->append_query("next", p.callback_url);
    login->append_query("from_halvon_client", "true");
    if (auto dev = non_empty_string(a.device_id.value_or(""))) login->append_query("device_id", *dev);
  } else {
    login = *base;
    std::string path = base->path();
    std::string_view stripped = path;
    while (!stripped.empty() && stripped.front() == '/') stripped.remove_prefix(1);
    while (!stripped.empty() && stripped.back() == '/') stripped.remove_suffix(1);
    // A base of only slashes, such as "/", gets the default login path. One such as "/portal/"
    // still has "portal" after stripping and is kept as the login page itself.
    if (stripped.empty()) login->set_path("/auth/login");
    login->clear_query_and_fragment();
    login->append_query("toClient", p.callback_url);
  }
  // Tested on the finished address, so it covers each way the login address can be built above.
  if (!is_http_url(login->text()))
    return core::fail(core::ErrorCode::invalid_argument,
                      "invalid cloud web url: only http and https are allowed");
  p.cloud_base = base->text();
  p.login_url = login->text();
  p.env_key = normalize_env_key(a.env_key.value_or(""));
  // Built from the normalised key, so spellings that normalise alike share one keyring account.
  p.token_account = keychain_auth_token_account_for_env(p.env_key);
  // Taken from the login address rather than the cloud base, since a gatewyn auth base may put the
  // sign-in on a different host.
  p.member_centre_url = member_center_url_for_login(*login, p.backend);
  p.personal = current_auth_flavor() != "enterprise";
  return p;
}

// The order matters: bind to learn the port, plan with it, start the wait, then send the browser.
// A failure before start_login_wait leaves nothing running.
core::Result start_login_flow(const LoginArgs& a, core::AppHandle* app, const Opener& open) {
  auto listener = bind_login_callback_listener();
  if (!listener) return core::fail(listener.error());
  auto plan = plan_login(a, listener->port);
  if (!plan) return core::fail(plan.error());  // the listener closes with it
  std::cerr << "[auth] start_login_flow backend=" << plan->backend << " env=" << plan->env_key
            << " locale=" << plan->locale << " account=" << plan->token_account
            << " cloud_base=" << plan->cloud_base << " login_url=" << plan->login_url
            << " callback=" << plan->callback_url << "\n";
  LoginWaitContext ctx;
  ctx.app = app;
  // Moved only after plan_login has read the port. The strings are copied instead, because the
  // plan is still used below.
  ctx.listener = std::move(*listener);
  ctx.callback_url = plan->callback_url;
  ctx.trace_id = plan->trace_id;
  ctx.env_key = plan->env_key;
  ctx.token_account = plan->token_account;
  ctx.locale = plan->locale;
  ctx.member_centre_url = plan->member_centre_url;
  ctx.personal = plan->personal;
  start_login_wait(std::move(ctx));
  emit(app, kLoginUrlEvent, json{{"loginUrl", plan->login_url}});
  // The login address is captured by value because the opener may call this from another thread
  // after the plan is gone.
  auto open_failed = [app, login_url = plan->login_url](const std::string& message) {
    std::cerr << "[auth] browser did not open the login url: " << message << "\n";
    emit(app, kLoginOpenFailedEvent, json{{"loginUrl", login_url}, {"message", message}});
  };
  auto opened = (open ? open : Opener(open_in_browser))(plan->login_url, open_failed);
  // The page gets the event as well as the failed answer. The wait is not cancelled here, so a
  // link opened by hand can still complete the sign-in.
  if (!opened) {
    open_failed(opened.error().message);
    return core::fail(opened.error());
  }
  // Null means that the flow was started; how the sign-in ends reaches the page later through
  // events.
  return nullptr;
}

core::Result start_logout_flow(const std::string& logout_url, core::AppHandle* app, const Opener& open) {
  auto listener = bind_login_callback_listener();
  if (!listener) return core::fail(listener.error());
  auto url = Url::parse(logout_url);
  if (!url)
    return core::fail(core::ErrorCode::invalid_argument, "invalid logout url: " + url.error().message);
  // Checked before the activation listener starts, so a refused address leaves no wait behind,
  // whichever opener was passed in.
  auto scheme = core::text::ascii_lower(url->scheme());
  if (scheme != "http" && scheme != "https")
    return core::fail(core::ErrorCode::invalid_argument,
                      "invalid logout url: only http and https addresses are opened");
  // The port has to be read here, before the listener is moved away below.
  url->append_query("activate_url",
                    "http://127.0.0.1:" + std::to_string(listener->port) + "/auth/activate-app");
  start_activate_listener(app, std::move(*listener));
  auto opened = (open ? open : Opener(open_in_browser))(url->text(), [](const std::string& message) {
    std::cerr << "[auth] browser did not open the logout url: " << message << "\n";
  });
  // The activation listener is left running after this failure and ends at its own time limit.
  if (!opened) return core::fail(opened.error());
  return nullptr;
}

void register_login_commands(core::Dispatcher& d) {
  core::bind<cmd::StartLoginFlow>(d, [](cmd::StartLoginFlow in, const CallContext& ctx) -> Result {
    // Designated initialisers must follow the order in which LoginArgs declares its members.
    LoginArgs la{.cloud_web_url = std::move(in.cloud_web_url),
                 .env_key = std::move(in.env_key),
                 .locale = std::move(in.locale),
                 .auth_backend = std::move(in.auth_backend),
                 .login_path = std::move(in.login_path),
                 .gatewyn_auth_base = std::move(in.gatewyn_auth_base),
                 .device_id = std::move(in.device_id)};
    return start_login_flow(la, ctx.app, {});
  });
  // Succeeds even when no wait was running. Sign-out listeners are not in the list it walks and
  // carry on.
  core::bind<cmd::CancelLoginFlow>(d, [](cmd::CancelLoginFlow, const CallContext&) -> Result {
    std::cerr << "[auth] cancel_login_flow ended " << cancel_login_waits() << " login wait(s)\n";
    return nullptr;
  });
  core::bind<cmd::StartLogoutFlow>(d, [](cmd::StartLogoutFlow in, const CallContext& ctx) -> Result {
    return start_logout_flow(in.logout_url, ctx.app, {});
  });
}

}  // namespace account
