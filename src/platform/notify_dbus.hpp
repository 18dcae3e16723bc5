#pragma once
// Desktop notifications over D-Bus (org.freedesktop.Notifications on the session bus), standing in
// for the macOS notification centres.
//
// The notifier owns a private session-bus connection and a thread of its own that runs a GLib main
// loop on its own GMainContext: the program may have no GTK loop at all (the test driver), and the
// click signal must be dispatched somewhere. Work that must run "later, on the notification
// thread" is posted there. Every D-Bus call has a time-out, so a stuck or missing service costs a
// bounded wait and an error, never a hang; shutdown() cancels calls in progress and joins the
// thread.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace platform::notify {

struct Notification {
  std::string app_name;
  std::string summary;
  std::string body;
  // Action pairs (key, label); "default" is what a click on the notification invokes.
  std::vector<std::pair<std::string, std::string>> actions;
  std::string sound_name;  // freedesktop sound name; empty for none
};

// Called on the notification thread with the service's notification id and the action key.
using ActionHandler = std::function<void(uint32_t id, const std::string& action)>;

inline constexpr std::chrono::milliseconds kCallTimeout{5000};

// Connects to the session bus (once; again after the bus went away), starts the notification thread
// and listens for ActionInvoked from whoever owns org.freedesktop.Notifications. Signals from any
// other sender are ignored. Thread-safe. Error: the reason the bus cannot be reached.
core::Expected<void> connect();

// Who hears ActionInvoked; replaces the previous handler. Thread-safe.
void set_action_handler(ActionHandler on_action);

// Whether connect() has succeeded and the connection is still open.
bool is_connected();

// GetServerInformation: the service's name, or the D-Bus error (or "not connected to the session
// bus"). Blocks up to kCallTimeout.
core::Expected<std::string> server_name();

// Notify: the service's id for the notification, or the D-Bus error. Blocks up to kCallTimeout.
// Needs a connection (connect() first); fails with "not connected to the session bus" otherwise.
core::Expected<uint32_t> send(const Notification& n);

// Runs `task` on the notification thread after `delay`, starting the thread when needed. False
// (and the task is destroyed unrun) once shutdown() has run; a task still waiting at shutdown is
// destroyed unrun too.
bool post(std::function<void()> task, std::chrono::milliseconds delay = std::chrono::milliseconds(0));

// Cancels D-Bus calls in progress, ends the notification thread and joins it. Later connects fail
// and later posts are refused. Called once, at exit.
void shutdown();

}  // namespace platform::notify
