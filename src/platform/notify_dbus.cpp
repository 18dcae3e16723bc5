#include "notify_dbus.hpp"

#include <gio/gio.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

namespace platform::notify {
namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";

struct Notifier {
  std::mutex mutex;
  GMainContext* context = nullptr;  // the notification thread's own context, lives for the process
  GDBusConnection* connection = nullptr;
  ActionHandler on_action;
};

Notifier& notifier() {
  static Notifier* n = new Notifier;  // never destroyed: the thread may still run at exit
  return *n;
}

// The session bus address without GLib's X11 autolaunch, which would start a stray bus daemon.
std::expected<std::string, std::string> session_bus_address() {
  if (const char* env = std::getenv("DBUS_SESSION_BUS_ADDRESS"); env && *env) return std::string(env);
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
    std::error_code ec;
    auto socket = std::filesystem::path(runtime) / "bus";
    if (std::filesystem::exists(socket, ec)) return "unix:path=" + socket.string();
  }
  return std::unexpected("no session bus (DBUS_SESSION_BUS_ADDRESS is not set)");
}

std::string take_error(GError* error) {
  std::string text = error && error->message ? error->message : "unknown D-Bus error";
  if (error) g_error_free(error);
  return text;
}

void on_action_invoked(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                       gpointer) {
  if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(us)"))) return;
  guint32 id = 0;
  const gchar* action = nullptr;
  g_variant_get(params, "(u&s)", &id, &action);
  ActionHandler handler;
  {
    std::lock_guard lock(notifier().mutex);
    handler = notifier().on_action;
  }
  if (handler) handler(id, action ? action : "");
}

void start_thread_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    GMainContext* context = g_main_context_new();
    notifier().context = context;
    std::thread([context] {
      g_main_context_push_thread_default(context);
      GMainLoop* loop = g_main_loop_new(context, FALSE);
      g_main_loop_run(loop);  // runs for the life of the process
    }).detach();
  });
}

struct PostedTask {
  std::function<void()> task;
};

gboolean run_posted(gpointer data) {
  static_cast<PostedTask*>(data)->task();
  return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) { delete static_cast<PostedTask*>(data); }

GDBusConnection* current_connection() {
  std::lock_guard lock(notifier().mutex);
  if (notifier().connection && g_dbus_connection_is_closed(notifier().connection)) {
    g_object_unref(notifier().connection);
    notifier().connection = nullptr;
  }
  return notifier().connection ? static_cast<GDBusConnection*>(g_object_ref(notifier().connection)) : nullptr;
}

std::expected<GVariant*, std::string> call(GDBusConnection* c, const char* method, GVariant* args,
                                           const GVariantType* reply) {
  GError* error = nullptr;
  GVariant* result = g_dbus_connection_call_sync(c, kService, kPath, kInterface, method, args, reply,
                                                 G_DBUS_CALL_FLAGS_NONE, static_cast<int>(kCallTimeout.count()),
                                                 nullptr, &error);
  g_object_unref(c);
  if (!result) return std::unexpected(take_error(error));
  return result;
}

}  // namespace

void set_action_handler(ActionHandler on_action) {
  std::lock_guard lock(notifier().mutex);
  notifier().on_action = std::move(on_action);
}

std::expected<void, std::string> connect() {
  static std::mutex connect_mutex;  // one connection, however many callers race here
  std::lock_guard connecting(connect_mutex);
  start_thread_once();
  if (GDBusConnection* existing = current_connection()) {
    g_object_unref(existing);
    return {};
  }
  auto address = session_bus_address();
  if (!address) return std::unexpected(address.error());
  // A bus daemon that accepts the socket but never answers the handshake must not hold us up.
  GCancellable* cancellable = g_cancellable_new();
  std::promise<void> finished;
  std::thread watchdog([cancellable, done = finished.get_future()] {
    if (done.wait_for(kCallTimeout) == std::future_status::timeout) g_cancellable_cancel(cancellable);
  });
  GError* error = nullptr;
  GDBusConnection* c = g_dbus_connection_new_for_address_sync(
      address->c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, cancellable, &error);
  finished.set_value();
  watchdog.join();
  g_object_unref(cancellable);
  if (!c) return std::unexpected(take_error(error));
  g_dbus_connection_set_exit_on_close(c, FALSE);

  // The subscription dispatches in the thread-default context of the subscribing thread, so it is
  // made on the notification thread. Naming the service as sender lets only its owner through.
  auto subscribe = [c] {
    g_dbus_connection_signal_subscribe(c, kService, kInterface, "ActionInvoked", kPath, nullptr,
                                       G_DBUS_SIGNAL_FLAGS_NONE, on_action_invoked, nullptr, nullptr);
  };
  if (g_main_context_is_owner(notifier().context)) {
    subscribe();
  } else {
    std::promise<void> subscribed;
    auto done = subscribed.get_future();
    post([&] {
      subscribe();
      subscribed.set_value();
    });
    done.wait();
  }
  std::lock_guard lock(notifier().mutex);
  if (notifier().connection) g_object_unref(notifier().connection);
  notifier().connection = c;
  return {};
}

bool is_connected() {
  GDBusConnection* c = current_connection();
  if (c) g_object_unref(c);
  return c != nullptr;
}

std::expected<std::string, std::string> server_name() {
  GDBusConnection* c = current_connection();
  if (!c) return std::unexpected("not connected to the session bus");
  auto reply = call(c, "GetServerInformation", nullptr, G_VARIANT_TYPE("(ssss)"));
  if (!reply) return std::unexpected(reply.error());
  const gchar* name = nullptr;
  g_variant_get(*reply, "(&s&s&s&s)", &name, nullptr, nullptr, nullptr);
  std::string out = name ? name : "";
  g_variant_unref(*reply);
  return out;
}

std::expected<uint32_t, std::string> send(const Notification& n) {
  GDBusConnection* c = current_connection();
  if (!c) return std::unexpected("not connected to the session bus");
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  for (const auto& [key, label] : n.actions) {
    g_variant_builder_add(&actions, "s", key.c_str());
    g_variant_builder_add(&actions, "s", label.c_str());
  }
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  if (!n.sound_name.empty()) g_variant_builder_add(&hints, "{sv}", "sound-name", g_variant_new_string(n.sound_name.c_str()));
  GVariant* args = g_variant_new("(susssasa{sv}i)", n.app_name.c_str(), 0u, "", n.summary.c_str(), n.body.c_str(),
                                 &actions, &hints, -1);
  auto reply = call(c, "Notify", args, G_VARIANT_TYPE("(u)"));
  if (!reply) return std::unexpected(reply.error());
  guint32 id = 0;
  g_variant_get(*reply, "(u)", &id);
  g_variant_unref(*reply);
  return id;
}

bool post(std::function<void()> task, std::chrono::milliseconds delay) {
  start_thread_once();
  GSource* source = delay.count() > 0 ? g_timeout_source_new(static_cast<guint>(delay.count())) : g_idle_source_new();
  g_source_set_callback(source, run_posted, new PostedTask{std::move(task)}, free_posted);
  g_source_attach(source, notifier().context);
  g_source_unref(source);
  return true;
}

}  // namespace platform::notify
