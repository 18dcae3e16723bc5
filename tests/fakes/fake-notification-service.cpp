// A stand-in for the desktop notification service (org.freedesktop.Notifications) on a private
// session bus. It prints one JSON line per call it receives on stdout ({"ready":true} once it owns
// the name) and reads commands on stdin:
//   invoke <id> <action>   emits ActionInvoked(id, action), as a click on a notification does
//   forge <id> <action>    emits the same signal from another connection that does not own the name
#include <gio/gio.h>

#include <cstdio>
#include <string>

namespace {

// GDBus checks incoming calls against this description before it hands them to on_call, so the
// argument types here must agree with the format strings used there. For Notify the input
// signature is susssasa{sv}i and the reply is a single u.
const char* kIntrospection = R"(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  </interface>
</node>)";

// Set once in main before any callback can run. on_stdin also compares against it to tell the
// shared connection from one it opened itself.
GDBusConnection* g_connection = nullptr;
// The first Notify is answered with 1, the next with 2. The callbacks run on the main loop's
// thread, so no lock is needed.
guint32 g_next_id = 1;

// Standard output is fully buffered when it is a pipe, so without the flush a reader waiting for a
// line could block.
void print_line(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::string quoted(const char* s) {
  GString* out = g_string_new("\"");
  for (const char* p = s; *p; ++p) {
    // With a signed char, UTF-8 bytes would be negative, pass the test for control characters and
    // be escaped.
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\')
      g_string_append_printf(out, "\\%c", c);
    else if (c < 0x20)
      g_string_append_printf(out, "\\u%04x", c);
    else
      g_string_append_c(out, static_cast<char>(c));
  }
  g_string_append_c(out, '"');
  return std::string(g_string_free(out, FALSE));
}

// Each branch must complete the invocation exactly once, or the caller waits until its timeout.
// Notify and GetServerInformation print their line before they reply, so the line is already out
// when the caller gets its answer; the other branches reply without printing.
void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
             GVariant* params, GDBusMethodInvocation* invocation, gpointer) {
  std::string m = method;
  if (m == "Notify") {
    const gchar *app, *icon, *summary, *body;
    guint32 replaces;
    GVariantIter *actions, *hints;
    gint32 timeout;
    // The & forms borrow strings that stay valid as long as params does. The two iterators are
    // newly allocated and are freed after the loops.
    g_variant_get(params, "(&su&s&s&sasa{sv}i)", &app, &replaces, &icon, &summary, &body, &actions, &hints,
                  &timeout);
    std::string line = "{\"method\":\"Notify\",\"app_name\":" + quoted(app) +
                       ",\"summary\":" + quoted(summary) + ",\"body\":" + quoted(body) + ",\"actions\":[";
    const gchar* action;
    bool first = true;
    // The actions stay one flat array in the order received.
    while (g_variant_iter_next(actions, "&s", &action)) {
      line += (first ? "" : ",") + quoted(action);
      first = false;
    }
    line += "],\"hints\":{";
    const gchar* key;
    GVariant* value;
    first = true;
    // The key is borrowed, but each value is a new reference that has to be released in every
    // round.
    while (g_variant_iter_next(hints, "{&sv}", &key, &value)) {
      // Hints can have any type, so each is printed as GVariant text and then quoted as a JSON
      // string: the byte 1 becomes "0x01", and a string keeps its single quotes inside the double
      // ones.
      gchar* printed = g_variant_print(value, FALSE);
      line += (first ? "" : ",") + quoted(key) + ":" + quoted(printed);
      g_free(printed);
      g_variant_unref(value);
      first = false;
    }
    g_variant_iter_free(actions);
    g_variant_iter_free(hints);
    guint32 id = g_next_id++;
    line += "},\"expire_timeout\":" + std::to_string(timeout) + ",\"id\":" + std::to_string(id) + "}";
    print_line(line);
    // The id in the reply is the one just printed, so a test can use it in an invoke or forge
    // command. The call takes over the floating tuple.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
  } else if (m == "GetServerInformation") {
    print_line("{\"method\":\"GetServerInformation\"}");
    g_dbus_method_invocation_return_value(invocation,
                                          g_variant_new("(ssss)", "halvon-fake", "halvon", "1.0", "1.2"));
  } else if (m == "GetCapabilities") {
    // The ^as format finds the end of the array by its null entry.
    const gchar* caps[] = {"actions", "body", "sound", nullptr};
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
  } else if (m == "CloseNotification") {
    // The method has no output arguments, so null stands for the empty reply.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod",
                                               method);
  }
}

// Handles one line per call and stays installed until standard input ends or fails. Then it quits
// the main loop, so the process goes away when the test closes the pipe.
gboolean on_stdin(GIOChannel* channel, GIOCondition, gpointer loop) {
  gchar* line = nullptr;
  gsize length = 0;
  GIOStatus status = g_io_channel_read_line(channel, &line, &length, nullptr, nullptr);
  if (status == G_IO_STATUS_EOF || status == G_IO_STATUS_ERROR) {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
  }
  guint id = 0;
  char verb[16] = {0};
  char action[256] = {0};
  // The widths leave room for the final zero in both buffers. The action ends at the first white
  // space, and a line with fewer than three fields, such as "invoke 1", gets no answer.
  if (line && std::sscanf(line, "%15s %u %255s", verb, &id, action) == 3) {
    GError* error = nullptr;
    GDBusConnection* from = g_connection;
    // The session connection from g_bus_get_sync is shared within the process, so another sender
    // needs a private connection. The flags make it authenticate and register with the bus, which
    // gives it a unique name of its own.
    if (std::string(verb) == "forge")
      from = g_dbus_connection_new_for_address_sync(
          g_getenv("DBUS_SESSION_BUS_ADDRESS"),
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, nullptr);
    // The null destination broadcasts the signal. The error tells only whether it could be sent,
    // not whether anyone listened.
    g_dbus_connection_emit_signal(from, nullptr, "/org/freedesktop/Notifications",
                                  "org.freedesktop.Notifications", "ActionInvoked",
                                  g_variant_new("(us)", id, action), &error);
    // Emitting only queues the message; the flush waits until it is written, so the answer line
    // below comes after that.
    g_dbus_connection_flush_sync(from, nullptr, nullptr);
    if (from != g_connection) {
      // The bus handles a connection's messages in order, so once it has answered this call it
      // has routed the forged signal too: a signal sent after this line reaches listeners later.
      g_autoptr(GVariant) id_reply = g_dbus_connection_call_sync(
          from, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId", nullptr,
          G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
      g_object_unref(from);
    }
    // Both verbs are answered with the same key.
    print_line(error ? "{\"invoked\":false}" : "{\"invoked\":true}");
    if (error) g_error_free(error);
  }
  g_free(line);
  return G_SOURCE_CONTINUE;
}

void on_name_acquired(GDBusConnection*, const gchar*, gpointer) { print_line("{\"ready\":true}"); }
// Runs when the name is already owned by another process, or when it or the connection is lost
// later. The exit status is still 0, so the printed line is what tells a test about it.
void on_name_lost(GDBusConnection*, const gchar*, gpointer loop) {
  print_line("{\"ready\":false}");
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
}

}  // namespace

int main() {
  GError* error = nullptr;
  g_connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!g_connection) {
    std::fprintf(stderr, "fake-notification-service: %s\n", error->message);
    return 1;
  }
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
  // The object is registered before the name is requested, so a client that sees the name appear
  // finds the methods already there.
  g_dbus_connection_register_object(g_connection, "/org/freedesktop/Notifications", info->interfaces[0],
                                    &vtable, nullptr, nullptr, nullptr);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_bus_own_name_on_connection(g_connection, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE,
                               on_name_acquired, on_name_lost, loop, nullptr);
  GIOChannel* in = g_io_channel_unix_new(0);
  // G_IO_HUP wakes the handler when the writer closes the pipe without sending more data; the read
  // then reports the end of input.
  g_io_add_watch(in, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), on_stdin, loop);
  g_main_loop_run(loop);
  return 0;
}
