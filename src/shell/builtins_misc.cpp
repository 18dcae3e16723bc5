// The application's identity, page-to-page events, opening URLs and global shortcuts.
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string_view>

#include "builtins.hpp"
#include "core/guarded.hpp"
#include "logging/logging.hpp"
#include "platform/opener.hpp"

namespace shell {
namespace {

// A link may be a megabyte long; the start of it says which one failed.
constexpr std::size_t kShownUrlBytes = 200;

}  // namespace

std::string loggable_link(std::string_view uri) {
  return std::string(uri.substr(0, std::min(uri.find_first_of("?#"), kShownUrlBytes)));
}

std::string link_open_warning(std::string_view uri, std::string_view error) {
  std::string warning(error);
  if (uri.empty()) return warning;
  const std::string shown = loggable_link(uri);
  for (auto at = warning.find(uri); at != std::string::npos; at = warning.find(uri, at + shown.size()))
    warning.replace(at, uri.size(), shown);
  return warning;
}

// A plain scan rather than a pattern: a link of any length, from the page or a model's answer,
// costs a few comparisons and no recursion.
bool is_openable_url(std::string_view url) {
  auto is_word_char = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  };
  for (std::string_view scheme : {"mailto:", "tel:", "http://", "https://"}) {
    if (!url.starts_with(scheme)) continue;
    // A word character right after the scheme, then at least one more character on the same line.
    std::size_t at = scheme.size();
    if (at + 1 < url.size() && is_word_char(url[at]) && url[at + 1] != '\n' && url[at + 1] != '\r')
      return true;
  }
  return false;
}

void open_default_for_uri(const std::string& uri, std::function<void(core::Expected<void>)> done,
                          std::chrono::milliseconds wait) {
  // The desktop's one link opener, as the sign-in uses: GIO's default handler is missing on
  // desktops where xdg-open still finds a browser. Its answer within the wait goes to the caller;
  // a failure after it (a browser it ran in the foreground) is only noted, naming the link as the
  // log may.
  std::string shown = loggable_link(uri);
  platform::open_link_answered(
      uri, wait,
      [done = std::move(done)](core::Expected<void> opened) {
        core::guarded("opening a URL", [&] { done(std::move(opened)); });
      },
      [shown = std::move(shown)](const std::string& why) {
        logging::log_with_level(logging::kWarn, "shell", "shell.open.failed",
                                "opening " + shown + " failed: " + why);
      });
}

void add_misc_builtins(BuiltinTable& t) {
  using core::args::optional;
  using core::args::required;

  const std::string app = "plugin:app|";
  t.add(app + "version",
        [](WebWindow&, const json&, std::string_view) -> core::Result { return shell().context->version; });
  t.add(app + "name", [](WebWindow&, const json&, std::string_view) -> core::Result {
    return shell().context->product_name;
  });
  t.add(app + "identifier", [](WebWindow&, const json&, std::string_view) -> core::Result {
    return shell().context->identifier;
  });
  t.add(app + "shell_version", [](WebWindow&, const json&, std::string_view) -> core::Result {
    return "webkitgtk-" + std::to_string(webkit_get_major_version()) + "." +
           std::to_string(webkit_get_minor_version()) + "." + std::to_string(webkit_get_micro_version());
  });
  t.add(app + "bundle_type",
        [](WebWindow&, const json&, std::string_view) -> core::Result { return nullptr; });
  t.add(app + "supports_multiple_windows",
        [](WebWindow&, const json&, std::string_view) -> core::Result { return true; });
  t.add(app + "register_listener",
        [](WebWindow&, const json&, std::string_view) -> core::Result { return nullptr; });
  t.add(app + "remove_listener",
        [](WebWindow&, const json&, std::string_view) -> core::Result { return nullptr; });

  // Listening itself happens in the page (halvonShell.listen); these keep the built-in names
  // answering for code that calls them directly.
  const std::string ev = "plugin:event|";
  t.add(ev + "listen", [](WebWindow&, const json& args, std::string_view cmd) -> core::Result {
    static std::atomic<std::uint32_t> next_id{1};
    HALVON_TRY(event, required<std::string>(args, "event", cmd));
    return next_id++;
  });
  t.add(ev + "unlisten", [](WebWindow&, const json& args, std::string_view cmd) -> core::Result {
    HALVON_TRY(event, required<std::string>(args, "event", cmd));
    return nullptr;
  });
  auto emit = [](WebWindow&, const json& args, std::string_view cmd) -> core::Result {
    HALVON_TRY(event, required<std::string>(args, "event", cmd));
    shell().app.emit(event, args.value("payload", json()));
    return nullptr;
  };
  t.add(ev + "emit", emit);
  t.add(ev + "emit_to", emit);

  t.add_async("plugin:shell|open", [](WebWindow&, const json& args, std::string_view cmd, Reply reply) {
    auto target = required<std::string>(args, "path", cmd);
    if (!target) return reply(core::fail(std::move(target.error())));
    if (!is_openable_url(*target))
      return reply(core::fail(core::ErrorCode::not_allowed, "url not allowed: " + *target));
    // Answers with the opener's own answer (platform/opener.hpp): "failed to open <url>: ...".
    open_default_for_uri(*target, [reply = std::move(reply)](core::Expected<void> opened) {
      if (!opened) return reply(core::fail(std::move(opened.error())));
      reply(nullptr);
    });
  });

  const std::string gs = "plugin:global-shortcut|";
  t.add(gs + "register", [](WebWindow&, const json& args, std::string_view cmd) -> core::Result {
    HALVON_TRY(shortcut, required<std::string>(args, "shortcut", cmd));
    auto registered = register_global_shortcut(shortcut);
    if (!registered) return core::fail(std::move(registered.error()));
    return nullptr;
  });
  t.add(gs + "unregister", [](WebWindow&, const json& args, std::string_view cmd) -> core::Result {
    HALVON_TRY(shortcut, required<std::string>(args, "shortcut", cmd));
    if (!shell().shortcuts) return nullptr;
    auto done = shell().shortcuts->unregister(shortcut);
    if (!done) return core::fail(std::move(done.error()));
    return nullptr;
  });
  t.add(gs + "is_registered", [](WebWindow&, const json& args, std::string_view cmd) -> core::Result {
    HALVON_TRY(shortcut, required<std::string>(args, "shortcut", cmd));
    return shell().shortcuts && shell().shortcuts->is_registered(shortcut);
  });
}

}  // namespace shell
