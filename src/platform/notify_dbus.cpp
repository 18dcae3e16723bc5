#include "notify_dbus.hpp"

#include <gio/gio.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>
#include <utility>

#include "core/guarded.hpp"
#include "core/result.hpp"
#include "glib_error.hpp"

namespace platform::notify {
namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";

struct Notifier {
  std::mutex mutex;
  GMainContext* context = nullptr;  // the notification thread's own context, made once
  GMainLoop* loop = nullptr;
  // Cancelled at shutdown, so that no D-Bus call holds the notification thread up.
  GCancellable* stopping = nullptr;
  GDBusConnection* connection = nullptr;
  ActionHandler on_action;
  std::jthread thread;
  bool shut_down = false;
};

Notifier& notifier() {
  // Kept for the life of the process: callers may still reach it while static objects are
  // destroyed. shutdown() ends its thread.
  static Notifier* n = new Notifier;
  return *n;
}

// The session bus address without GLib's X11 autolaunch, which would start a stray bus daemon.
core::Expected<std::string> session_bus_address() {
  if (const char* env = std::getenv("DBUS_SESSION_BUS_ADDRESS"); env && *env) return std::string(env);
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
    std::error_code ec;
    auto socket = std::filesystem::path(runtime) / "bus";
    if (std::filesystem::exists(socket, ec)) return "unix:path=" + socket.string();
  }
  return core::fail(core::ErrorCode::not_available, "no session bus (DBUS_SESSION_BUS_ADDRESS is not set)");
}

void on_action_invoked(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                       GVariant* params, gpointer) {
  if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(us)"))) return;
  guint32 id = 0;
  const gchar* action = nullptr;
  g_variant_get(params, "(u&s)", &id, &action);
  ActionHandler handler;
  {
    std::lock_guard lock(notifier().mutex);
    handler = notifier().on_action;
  }
  if (handler) core::guarded("a notification action", [&] { handler(id, action ? action : ""); });
}

// Starts the notification thread unless it runs already; false once shutdown() has run. With
// the notifier's mutex held.
bool start_thread_locked() {
  Notifier& n = notifier();
  if (n.shut_down) return false;
  if (n.thread.joinable()) return true;
  n.context = g_main_context_new();
  n.loop = g_main_loop_new(n.context, FALSE);
  n.stopping = g_cancellable_new();
  n.thread = std::jthread([context = n.context, loop = n.loop] {
    g_main_context_push_thread_default(context);
    g_main_loop_run(loop);  // until shutdown()
    g_main_context_pop_thread_default(context);
  });
  return true;
}

bool start_thread_once() {
  std::lock_guard lock(notifier().mutex);
  return start_thread_locked();
}

GCancellable* stopping() {
  std::lock_guard lock(notifier().mutex);
  return notifier().stopping;
}

struct PostedTask {
  std::function<void()> task;
};

gboolean run_posted(gpointer data) {
  core::guarded("a notification task", static_cast<PostedTask*>(data)->task);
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

core::Expected<GVariant*> call(GDBusConnection* c, const char* method, GVariant* args,
                               const GVariantType* reply) {
  g_autoptr(GDBusConnection) connection = c;
  g_autoptr(GError) error = nullptr;
  GVariant* result = g_dbus_connection_call_sync(connection, kService, kPath, kInterface, method, args, reply,
                                                 G_DBUS_CALL_FLAGS_NONE,
                                                 static_cast<int>(kCallTimeout.count()), stopping(), &error);
  if (!result) return core::fail(glib_error(error, "unknown D-Bus error"));
  return result;
}

}  // namespace

void set_action_handler(ActionHandler on_action) {
  std::lock_guard lock(notifier().mutex);
  notifier().on_action = std::move(on_action);
}

core::Expected<void> connect() {
  static std::mutex connect_mutex;  // one connection, however many callers race here
  std::lock_guard connecting(connect_mutex);
  if (!start_thread_once()) return core::fail(core::ErrorCode::failed, "the program is shutting down");
  if (g_autoptr(GDBusConnection) existing = current_connection()) return {};
  auto address = session_bus_address();
  if (!address) return core::fail(std::move(address.error()));
  // A bus daemon that accepts the socket but never answers the handshake must not hold us up.
  g_autoptr(GCancellable) cancellable = g_cancellable_new();
  // Shutting down cancels the handshake too.
  gulong linked = g_cancellable_connect(
      stopping(), G_CALLBACK(+[](GCancellable*, gpointer c) { g_cancellable_cancel(G_CANCELLABLE(c)); }),
      cancellable, nullptr);
  std::promise<void> finished;
  std::jthread watchdog([cancellable, done = finished.get_future()] {
    if (done.wait_for(kCallTimeout) == std::future_status::timeout) g_cancellable_cancel(cancellable);
  });
  g_autoptr(GError) error = nullptr;
  GDBusConnection* c = g_dbus_connection_new_for_address_sync(
      address->c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, cancellable, &error);
  finished.set_value();
  watchdog.join();
  g_cancellable_disconnect(stopping(), linked);
  if (!c) return core::fail(glib_error(error, "unknown D-Bus error"));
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
    auto subscribed = std::make_shared<std::promise<void>>();
    auto done = subscribed->get_future();
    // If the thread shuts down first, the task is dropped and the promise breaks: no hang.
    post([subscribe, subscribed] {
      subscribe();
      subscribed->set_value();
    });
    try {
      done.get();
    } catch (const std::future_error&) {
      g_object_unref(c);
      return core::fail(core::ErrorCode::failed, "the program is shutting down");
    }
  }
  std::lock_guard lock(notifier().mutex);
  if (notifier().connection) g_object_unref(notifier().connection);
  notifier().connection = c;
  return {};
}

bool is_connected() {
  g_autoptr(GDBusConnection) c = current_connection();
  return c != nullptr;
}

core::Expected<std::string> server_name() {
  GDBusConnection* c = current_connection();
  if (!c) return core::fail(core::ErrorCode::not_available, "not connected to the session bus");
  auto reply = call(c, "GetServerInformation", nullptr, G_VARIANT_TYPE("(ssss)"));
  if (!reply) return core::fail(std::move(reply.error()));
  g_autoptr(GVariant) value = *reply;
  const gchar* name = nullptr;
  g_variant_get(value, "(&s&s&s&s)", &name, nullptr, nullptr, nullptr);
  return std::string(name ? name : "");
}

core::Expected<uint32_t> send(const Notification& n) {
  GDBusConnection* c = current_connection();
  if (!c) return core::fail(core::ErrorCode::not_available, "not connected to the session bus");
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  for (const auto& [key, label] : n.actions) {
    g_variant_builder_add(&actions, "s", key.c_str());
    g_variant_builder_add(&actions, "s", label.c_str());
  }
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  if (!n.sound_name.empty())
    g_variant_builder_add(&hints, "{sv}", "sound-name", g_variant_new_string(n.sound_name.c_str()));
  GVariant* args = g_variant_new("(susssasa{sv}i)", n.app_name.c_str(), 0u, "", n.summary.c_str(),
                                 n.body.c_str(), &actions, &hints, -1);
  auto reply = call(c, "Notify", args, G_VARIANT_TYPE("(u)"));
  if (!reply) return core::fail(std::move(reply.error()));
  g_autoptr(GVariant) value = *reply;
  guint32 id = 0;
  g_variant_get(value, "(u)", &id);
  return id;
}

bool post(std::function<void()> task, std::chrono::milliseconds delay) {
  g_autoptr(GSource) source =
      delay.count() > 0 ? g_timeout_source_new(static_cast<guint>(delay.count())) : g_idle_source_new();
  g_source_set_callback(source, run_posted, new PostedTask{std::move(task)}, free_posted);
  std::lock_guard lock(notifier().mutex);
  if (!start_thread_locked()) return false;  // the source, and the task with it, goes unrun
  g_source_attach(source, notifier().context);
  return true;
}

void shutdown() {
  Notifier& n = notifier();
  std::jthread thread;
  {
    std::lock_guard lock(n.mutex);
    if (n.shut_down) return;
    n.shut_down = true;
    if (!n.thread.joinable()) return;
    thread = std::move(n.thread);
    g_cancellable_cancel(n.stopping);
    g_main_loop_quit(n.loop);
  }
  thread.join();
  std::lock_guard lock(n.mutex);
  // The last reference to the context destroys the sources still posted there, and with them
  // their tasks, so that nobody waits for one that will never run.
  g_main_loop_unref(std::exchange(n.loop, nullptr));
  g_main_context_unref(std::exchange(n.context, nullptr));
}

}  // namespace platform::notify
