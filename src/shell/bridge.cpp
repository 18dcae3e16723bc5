// The page bridge's native half: the user message "halvon" that the web process module sends for
// every invoke, the origin check, and the routing to program commands (off the main thread unless
// they answer from memory at once) or built-ins.
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>

#include "core/build_flavor.hpp"
#include "core/dispatcher.hpp"
#include "core/guarded.hpp"
#include "core/json_bounded.hpp"
#include "core/json_bytes.hpp"
#include "core/runtime.hpp"
#include "shell_state.hpp"

namespace shell {
namespace {

using nlohmann::json;

// One unanswered page call: the user message the web process module sent, which takes the answer.
// Owned by whichever thread holds it; destroyed on the main thread.
struct PendingCall {
  explicit PendingCall(WebKitUserMessage* m) : message(WEBKIT_USER_MESSAGE(g_object_ref(m))) {}
  PendingCall(const PendingCall&) = delete;
  PendingCall& operator=(const PendingCall&) = delete;
  ~PendingCall() { g_object_unref(message); }
  WebKitUserMessage* message;
};

// A long answer goes to the page as a list of pieces that the page's half joins: making one
// script string of a long UTF-8 text costs several times its size at once, a piece at a time
// costs that only for the piece.
constexpr std::size_t kAnswerPieceBytes = std::size_t{1} << 20;

// Builds the answer message's list of pieces ("aay") as dump_answer's text comes in. Pieces are
// made as the text arrives, so a long answer is never held whole as one text on this side either,
// and each piece is a whole number of UTF-8 sequences, so the module makes a string of each alone.
class AnswerPieces {
 public:
  AnswerPieces() { g_variant_builder_init(&pieces_, G_VARIANT_TYPE("aay")); }
  AnswerPieces(const AnswerPieces&) = delete;
  AnswerPieces& operator=(const AnswerPieces&) = delete;
  ~AnswerPieces() {
    if (!finished_) g_variant_builder_clear(&pieces_);
  }

  // Cuts where one long text would be cut; the last piece (at most one piece long) waits for the
  // end. At most a piece and a byte is held here: a long text is cut straight from `text`.
  void add(std::string_view text) {
    while (!text.empty()) {
      if (pending_.empty() && text.size() > kAnswerPieceBytes) {
        text.remove_prefix(cut(text));
        continue;
      }
      std::size_t take = std::min(text.size(), kAnswerPieceBytes + 1 - pending_.size());
      pending_.append(text.substr(0, take));
      text.remove_prefix(take);
      if (pending_.size() > kAnswerPieceBytes) pending_.erase(0, cut(pending_));
    }
  }

  // The list of pieces (floating); an empty text is one empty piece.
  GVariant* finish() {
    if (!pending_.empty() || count_ == 0) cut(pending_);
    finished_ = true;
    return g_variant_builder_end(&pieces_);
  }

 private:
  // Makes the next piece from the front of `text`; answers how many bytes it took.
  std::size_t cut(std::string_view text) {
    std::size_t at = std::min(text.size(), kAnswerPieceBytes);
    // Never inside a UTF-8 sequence: back up to the byte that starts one.
    while (at < text.size() && at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
    if (at == 0) at = std::min(text.size(), kAnswerPieceBytes);  // not UTF-8 after all: cut anyway
    g_variant_builder_add_value(&pieces_, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, text.data(), at, 1));
    ++count_;
    return at;
  }

  GVariantBuilder pieces_;
  std::size_t count_ = 0;
  bool finished_ = false;
  std::string pending_;
};

void answer_on_main(std::unique_ptr<PendingCall> call, core::Result result) {
  if (result) {
    AnswerPieces pieces;
    core::write_answer(std::move(*result), [&](std::string_view text) { pieces.add(text); });
    webkit_user_message_send_reply(call->message, webkit_user_message_new("ok", pieces.finish()));
  } else {
    // The code travels with the message as one JSON text that the page half of the bridge turns
    // back into an Error with `.message` and `.code`.
    std::string text = result.error().to_json().dump(-1, ' ', false, json::error_handler_t::replace);
    webkit_user_message_send_reply(
        call->message,
        webkit_user_message_new("error",
                                g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, text.data(), text.size(), 1)));
  }
}

// The Reply handed to commands. Whoever calls it first answers; if it is dropped unanswered the
// page still hears back instead of waiting forever.
class ReplyOnce {
 public:
  explicit ReplyOnce(PendingCall* call) : call_(call) {}
  ~ReplyOnce() {
    core::guarded("answering a dropped call", [this] {
      send(core::fail(core::ErrorCode::internal, "the command ended without an answer"));
    });
  }
  void send(core::Result result) {
    PendingCall* call = call_.exchange(nullptr);
    if (!call) return;
    // An answer made on the main thread (instant commands, most built-ins) goes back at once,
    // without queueing a task for this same thread.
    if (g_main_context_is_owner(g_main_context_default())) {
      core::guarded("a main-thread task",
                    [&] { answer_on_main(std::unique_ptr<PendingCall>(call), std::move(result)); });
      return;
    }
    // Released on the main thread only, where WebKit's objects may be touched.
    on_main([call, result = std::move(result)]() mutable {
      answer_on_main(std::unique_ptr<PendingCall>(call), std::move(result));
    });
  }

 private:
  std::atomic<PendingCall*> call_;
};

Reply make_reply(WebKitUserMessage* message) {
  auto once = std::make_shared<ReplyOnce>(new PendingCall(message));
  return [once](core::Result result) { once->send(std::move(result)); };
}

core::Expected<std::pair<std::string, json>> parse_invoke(std::string_view text) {
  auto invalid = [](const std::string& why) {
    return core::fail(core::ErrorCode::invalid_argument, "invalid message: " + why);
  };
  auto parsed = core::parse_json_bounded(text);
  if (!parsed) return invalid(parsed.error().message);
  // Read in place and moved out: the envelope is thrown away after this, so nothing in it is
  // copied.
  auto kind = parsed->is_object() ? parsed->find("kind") : parsed->end();
  if (kind == parsed->end() || !kind->is_string() || kind->get_ref<const std::string&>() != "invoke")
    return invalid("expected {\"kind\": \"invoke\", ...}");
  auto cmd = parsed->find("cmd");
  if (cmd == parsed->end() || !cmd->is_string()) return invalid("\"cmd\" must be a string");
  json args = json::object();
  if (auto given = parsed->find("args"); given != parsed->end() && !given->is_null()) {
    if (!given->is_object()) return invalid("\"args\" must be an object");
    args = std::move(*given);
  }
  return std::pair{std::move(cmd->get_ref<std::string&>()), std::move(args)};
}

void route(WebWindow& win, const std::string& cmd, json args, Reply reply) {
  Shell& s = shell();
  if (cmd.starts_with("plugin:")) {
    // Built-ins need a grant: the window "main", the program's origin, and the name on the list.
    if (win.label != s.context->capability.window_label || !s.context->capability.allows(cmd)) {
      reply(core::fail(core::ErrorCode::not_allowed, "Command " + cmd + " not allowed by ACL"));
      return;
    }
    call_builtin(win, cmd, args, reply);
    return;
  }
  // A command that answers from memory at once answers here, on the main thread: the answer goes
  // back to the page in this same turn, without a trip through the task pool and back.
  if (s.dispatcher->is_instant(cmd)) {
    s.dispatcher->invoke(cmd, std::move(args), reply);
    return;
  }
  // Every other program command runs off the main thread: a slow one must not freeze the window.
  // The engine request order is fixed here, in the order the page's messages arrive, before the
  // call moves to another thread.
  auto turn = s.dispatcher->take_engine_turn(cmd);
  core::runtime::spawn(
      [cmd, args = std::move(args), reply = std::move(reply), turn = std::move(turn)]() mutable {
        bool handled = shell().dispatcher->invoke(cmd, std::move(args), reply, std::move(turn));
        if (!handled) reply(core::fail(core::ErrorCode::unknown_command, "unknown command: " + cmd));
      });
}

// A page call: the user message "halvon" from the bridge's web process module, whose body is the
// JSON envelope as UTF-8 bytes. Other messages are not the bridge's.
gboolean on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
  if (g_strcmp0(webkit_user_message_get_name(message), kCallMessage) != 0) return FALSE;
  auto& win = *static_cast<WebWindow*>(data);
  Reply reply = make_reply(message);
  if (!shell().is_own_origin(webkit_web_view_get_uri(win.view))) {
    reply(
        core::fail(core::ErrorCode::not_allowed, "message refused: the page is not of the program's origin"));
    return TRUE;
  }
  GVariant* body = webkit_user_message_get_parameters(message);
  if (!body || !g_variant_is_of_type(body, G_VARIANT_TYPE_BYTESTRING)) {
    reply(core::fail(core::ErrorCode::invalid_argument, "invalid message: expected a JSON text"));
    return TRUE;
  }
  gsize size = 0;
  const auto* bytes = static_cast<const char*>(g_variant_get_fixed_array(body, &size, 1));
  // Nothing the page sends may end the program: a failure anywhere in routing is its answer.
  try {
    auto call = parse_invoke(std::string_view(bytes ? bytes : "", size));
    if (!call) {
      reply(std::unexpected(call.error()));
      return TRUE;
    }
    route(win, call->first, std::move(call->second), reply);
  } catch (const std::exception& e) {
    reply(core::fail(core::ErrorCode::internal, std::string("the call failed: ") + e.what()));
  } catch (...) {
    reply(core::fail(core::ErrorCode::internal, "the call failed"));
  }
  return TRUE;
}

}  // namespace

std::string dev_cloud_script(const char* handed) {
  if (!handed || !*handed) return "";
  auto given = nlohmann::json::parse(handed, nullptr, false);
  if (!given.is_object()) return "";
  // Only the two addresses the page uses, and only as plain http(s) addresses; anything else
  // is dropped rather than passed into the page.
  nlohmann::json urls = nlohmann::json::object();
  for (const char* key : {"identity", "accountCentre"}) {
    auto it = given.find(key);
    if (it == given.end() || !it->is_string()) continue;
    const auto& v = it->get_ref<const std::string&>();
    if (v.starts_with("http://") || v.starts_with("https://")) urls[key] = v;
  }
  if (urls.empty()) return "";
  // Serialised as JSON with every non-ASCII character and "<" escaped, so it is one literal.
  std::string literal = urls.dump(-1, ' ', true);
  std::string safe;
  for (char c : literal) safe += c == '<' ? std::string("\\u003c") : std::string(1, c);
  return "Object.defineProperty(window, '__halvonDevCloud', { value: Object.freeze(" + safe + ") });";
}

void attach_bridge(WebWindow& win, WebKitUserContentManager* manager) {
  Shell& s = shell();
  win.content_manager = manager;
  const char* allow[] = {nullptr, nullptr};
  std::string pattern = s.origin + "/*";
  allow[0] = pattern.c_str();

  g_autoptr(WebKitUserScript) page =
      webkit_user_script_new(page_bridge_script().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(manager, page);

  // Tests that drive the window through WebDriver, and only they, may start with the sign-in gate
  // off: the switch is read only when automation is allowed for this run, and a production build
  // never reads it.
  if (const char* gate = core::build::test_switch("HALVON_TEST_SIGNIN_GATE");
      s.automation && gate && std::string_view(gate) == "off") {
    g_autoptr(WebKitUserScript) gate_off = webkit_user_script_new(
        "Object.defineProperty(window, '__halvonTestSignInGateOff', { value: true });",
        WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(manager, gate_off);
  }

  // `make run` hands over where its development cloud listens, so that a test build of the page
  // signs in there rather than at the addresses it was built with. A production build never
  // reads the hand-over, so nothing in its environment can point the page at another cloud.
  if (std::string cloud = dev_cloud_script(core::build::test_switch("HALVON_DEV_CLOUD_URLS"));
      !cloud.empty()) {
    g_autoptr(WebKitUserScript) cloud_urls =
        webkit_user_script_new(cloud.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(manager, cloud_urls);
  }
}

void listen_for_calls(WebWindow& win) {
  g_signal_connect(win.view, "user-message-received", G_CALLBACK(on_user_message), &win);
}

}  // namespace shell
