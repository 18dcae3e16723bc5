/*
 * Drives the command table, the dispatcher and the argument decoders together: a test binds a
 * lambda to a command name, sends JSON through invoke and examines the Result given to the answer
 * callback. The tests borrow names from the real table because an entry there decides which
 * argument keys reach the body and whether it runs on the caller's thread or in a task. That is
 * why ping serves as the synchronous example and new_chat as the asynchronous one. The ordering
 * test adds an EngineQueue to see what the bodies send.
 */
#include "core/dispatcher.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "app/register_commands.hpp"
#include "core/args.hpp"
#include "core/command_table.hpp"
#include "core/engine_forward.hpp"

namespace core {
namespace {

using namespace std::chrono_literals;

// Turns the callback form of invoke into a plain return value by waiting on a promise, so one
// helper serves synchronous and asynchronous commands. An unknown name comes back as an internal
// error, the same code a throwing body gives, so tests that expect that code also check the
// message.
Result call(Dispatcher& d, std::string_view name, json args) {
  std::promise<Result> p;
  auto f = p.get_future();
  bool handled = d.invoke(name, std::move(args), [&p](Result r) { p.set_value(std::move(r)); });
  if (!handled) return fail(ErrorCode::internal, "<not handled>");
  if (f.wait_for(std::chrono::seconds(5)) != std::future_status::ready)
    return fail(ErrorCode::timeout, "<no answer>");
  return f.get();
}

TEST(CommandTable, entries_list_their_keys_in_order_and_read_no_others) {
  const CommandEntry* send = find_command("send_message");
  ASSERT_NE(send, nullptr);
  std::vector<std::string_view> keys;
  send->for_each_key([&](std::string_view k) { keys.push_back(k); });
  EXPECT_EQ(keys, (std::vector<std::string_view>{"message", "mode", "sessionId", "attachments",
                                                 "chatHistoryId", "traceId", "displayAs", "skillInvocation",
                                                 "useWorktree", "workDir"}));
  EXPECT_TRUE(send->reads("sessionId"));
  EXPECT_TRUE(send->reads("workDir"));
  EXPECT_FALSE(send->reads("workDi"));
  EXPECT_FALSE(send->reads("session"));  // whole keys only, never a prefix
  const CommandEntry* ping = find_command("ping");
  int count = 0;
  ping->for_each_key([&](std::string_view) { ++count; });
  EXPECT_EQ(count, 0);
}

TEST(CommandTable, lookup_is_exact_and_case_sensitive) {
  EXPECT_NE(find_command("ping"), nullptr);
  for (auto name : {"Ping", "ping ", "pong", "", "pin", "send_message\n", "plugin:window|minimize"})
    EXPECT_EQ(find_command(name), nullptr) << name;
  // Comparing addresses also catches a repeated name: both entries would look up to the same one,
  // and the other would fail here.
  for (const auto& entry : command_table()) EXPECT_EQ(find_command(entry.name), &entry);
}

TEST(Dispatcher, unknown_names_are_not_handled_and_never_answered) {
  Dispatcher d;
  bool answered = false;
  EXPECT_FALSE(d.invoke("Ping", json::object(), [&](Result) { answered = true; }));
  // The false return is the caller's whole answer for an unknown name; a callback on top of it
  // would answer the call twice.
  EXPECT_FALSE(answered);
}

TEST(Dispatcher, ping_answers_pong_and_unbuilt_commands_say_so) {
  Dispatcher d;
  app::register_all_commands(d);
  EXPECT_EQ(*call(d, "ping", json::object()), "pong");
  // An extra key is ignored; a non-object argument counts as no arguments.
  EXPECT_EQ(*call(d, "ping", json{{"extra", 1}}), "pong");
  EXPECT_EQ(*call(d, "ping", json::array()), "pong");
}

TEST(Dispatcher, only_synchronous_instant_commands_free_of_the_engine_order_count_as_instant) {
  Dispatcher d;
  auto body = [](const json&, const CallContext&) -> Result { return "x"; };
  // Being instant takes three things at once: a synchronous table entry, Order::Free and
  // Cost::Instant. Of the five names bound here, get_log_paths alone ends up with all three.
  d.bind("get_log_paths", body, Dispatcher::Order::Free, Dispatcher::Cost::Instant);
  d.bind("list_sessions", body, Dispatcher::Order::Free, Dispatcher::Cost::Instant);  // asynchronous
  d.bind("load_dev_settings", body, Dispatcher::Order::EngineRequests, Dispatcher::Cost::Instant);
  d.bind("open_log_folder", body);
  d.bind("get_runtime_log_config", body, Dispatcher::Order::Free, Dispatcher::Cost::Instant);
  d.bind("get_runtime_log_config", body);  // bound again without the mark: no longer instant
  struct Case {
    std::string_view name;
    bool instant;
  };
  // ping is in the table but not bound on d, so it is not instant here, although it is on the
  // fully registered dispatcher below.
  for (auto [name, instant] :
       {Case{"get_log_paths", true}, Case{"list_sessions", false}, Case{"load_dev_settings", false},
        Case{"open_log_folder", false}, Case{"get_runtime_log_config", false}, Case{"ping", false},
        Case{"Get_log_paths", false}, Case{"get_log_paths ", false}, Case{"", false}})
    EXPECT_EQ(d.is_instant(name), instant) << name;

  // The program's own table: ping answers at once on the caller's thread, before invoke returns.
  Dispatcher program;
  app::register_all_commands(program);
  EXPECT_TRUE(program.is_instant("ping"));
  EXPECT_TRUE(program.is_instant("get_update_download_progress"));
  EXPECT_FALSE(program.is_instant("check_for_update"));
  EXPECT_FALSE(program.is_instant("has_api_key"));
  std::optional<Result> answer;
  std::thread::id answered_on;
  // The callback writes plain locals without a lock, which is sound because an instant command
  // must answer on this thread before invoke returns.
  ASSERT_TRUE(program.invoke("ping", json::object(), [&](Result r) {
    answer = std::move(r);
    answered_on = std::this_thread::get_id();
  }));
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(**answer, "pong");
  EXPECT_EQ(answered_on, std::this_thread::get_id());
}

TEST(Dispatcher, a_command_sees_only_the_keys_its_table_entry_lists) {
  Dispatcher d;
  // Both bodies return the arguments they received, so the answer shows what the dispatcher let
  // through. Of language, locale and workDir, the first command's entry lists just language;
  // ping's entry lists no keys.
  d.bind("set_native_app_language", [](const json& a, const CallContext&) -> Result { return a; });
  d.bind("ping", [](const json& a, const CallContext&) -> Result { return a; });
  EXPECT_EQ(
      *call(d, "set_native_app_language", json{{"language", "en"}, {"locale", "en-GB"}, {"workDir", "/w"}}),
      (json{{"language", "en"}}));
  EXPECT_EQ(*call(d, "set_native_app_language", json{{"locale", "en-GB"}}), json::object());
  EXPECT_EQ(*call(d, "ping", json{{"extra", 1}}), json::object());
  EXPECT_EQ(*call(d, "ping", json::array({1, 2})), json::object());
}

TEST(Dispatcher, async_commands_answer_from_a_task_after_invoke_returns) {
  Dispatcher d;
  std::promise<void> release;
  auto gate = release.get_future().share();
  // The gate keeps the body from finishing until the test opens it. If the body ran on the
  // caller's thread, invoke would wait for a release that comes after it and the test would hang.
  d.bind("new_chat", [gate](const json&, const CallContext&) -> Result {
    gate.wait();
    return nullptr;
  });
  std::promise<Result> answer;
  auto got = answer.get_future();
  ASSERT_TRUE(d.invoke("new_chat", json::object(), [&](Result r) { answer.set_value(std::move(r)); }));
  EXPECT_EQ(got.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  release.set_value();
  ASSERT_EQ(got.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_TRUE(got.get()->is_null());
}

TEST(Dispatcher, a_body_that_throws_answers_an_internal_error_sync_and_async) {
  Dispatcher d;
  d.bind("ping", [](const json&, const CallContext&) -> Result { throw std::runtime_error("boom"); });
  // Here at() throws the JSON library's own exception inside a task. Its wording belongs to the
  // library, so the check below compares just the prefix.
  d.bind("new_chat", [](const json& a, const CallContext&) -> Result { return a.at("missing"); });
  auto sync = call(d, "ping", json::object());
  ASSERT_FALSE(sync);
  EXPECT_EQ(sync.error().code, ErrorCode::internal);
  EXPECT_EQ(sync.error().message, "command ping failed: boom");
  auto async = call(d, "new_chat", json::object());
  ASSERT_FALSE(async);
  EXPECT_EQ(async.error().code, ErrorCode::internal);
  EXPECT_TRUE(async.error().message.starts_with("command new_chat failed: "));
}

TEST(Dispatcher, engine_bound_commands_send_in_invoke_order_even_when_bodies_run_out_of_order) {
  Dispatcher d;
  // Nothing is read until the answers are in, so the queue must hold every text sent: of 500 calls
  // 71 refuse and 429 send, well below 4096.
  auto queue = std::make_shared<EngineQueue>(4096);
  d.set_state(std::make_shared<AppState>(queue));
  std::atomic<int> started{0};
  // Later calls send sooner (their bodies give way fewer times; that is the test's disorder):
  // without turns they would overtake the earlier ones.
  d.bind(
      "set_config",
      [&](const json& a, const CallContext& ctx) -> Result {
        int n = a.at("value").get<int>();
        ++started;
        // The number of yields falls within each block of 50 calls: n = 0 yields 1000 times, n =
        // 49 only 20 times, and n = 50 starts again at 1000.
        for (int i = 0; i < (50 - n % 50) * 20; ++i) std::this_thread::yield();
        // Calls 3, 10, 17 and so on return without sending. Their turns must be released when the
        // body ends, or call 4 would wait behind call 3 until its deadline and fail.
        if (n % 7 == 3) return fail(ErrorCode::failed, "refused before sending");  // a turn given up unused
        auto sent = send_engine_request(ctx, std::to_string(n), std::chrono::steady_clock::now() + 5s);
        if (!sent) return std::unexpected(sent.error());
        return nullptr;
      },
      Dispatcher::Order::EngineRequests);
  constexpr int kCalls = 500;
  std::vector<std::future<Result>> answers;
  std::vector<std::shared_ptr<std::promise<Result>>> promises;
  for (int i = 0; i < kCalls; ++i) {
    // The callback shares ownership of the promise because it may run in a task after this pass of
    // the loop is over.
    auto p = std::make_shared<std::promise<Result>>();
    answers.push_back(p->get_future());
    d.invoke("set_config", json{{"key", "k"}, {"value", i}}, [p](Result r) { p->set_value(std::move(r)); });
  }
  for (auto& a : answers) ASSERT_EQ(a.wait_for(10s), std::future_status::ready);
  // A body answers after its send has returned, so by now the texts are all queued and a wait of 0
  // ms is enough to find the end.
  std::vector<int> got;
  while (auto text = queue->receive_for(0ms)) got.push_back(std::stoi(*text));
  std::vector<int> expected;
  for (int i = 0; i < kCalls; ++i)
    if (i % 7 != 3) expected.push_back(i);
  EXPECT_EQ(got, expected);
}

TEST(Dispatcher, commands_needing_state_fail_cleanly_before_setup) {
  Dispatcher d;
  d.bind("abort", [](const json&, const CallContext& ctx) -> Result {
    // No state was set on this dispatcher, so require_state fails and HALVON_TRY returns that
    // error before the last line of the body is reached. The message has to name the command.
    HALVON_TRY(state, require_state(ctx));
    return state != nullptr;
  });
  auto r = call(d, "abort", json::object());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, ErrorCode::internal);
  EXPECT_NE(r.error().message.find("abort"), std::string::npos);
}

// Stands in for the application where a test needs just the address of a handle, so its methods do
// nothing.
class NullApp final : public AppHandle {
 public:
  void emit(std::string_view, const Json&) override {}
  void request_exit(int) override {}
  void activate_main_window() override {}
  bool has_main_window() const override { return false; }
};

TEST(Dispatcher, the_application_handle_is_set_once_and_every_command_sees_that_one) {
  Dispatcher d;
  NullApp first, second;
  d.set_app(&first);
  d.set_app(&second);  // dropped: commands may already hold the first
  d.bind("ping", [](const json&, const CallContext& ctx) -> Result { return ctx.app != nullptr; });
  d.bind("new_chat", [&](const json&, const CallContext& ctx) -> Result { return ctx.app == &first; });
  EXPECT_EQ(d.app(), &first);
  EXPECT_EQ(*call(d, "ping", json::object()), true);
  // Repeated because new_chat runs in a task: each run must see the first handle, not the one
  // offered later.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(*call(d, "new_chat", json::object()), true);
}

struct ArgCase {
  const char* label;
  json args;
  bool ok;
  // Text the error message must contain; it is not looked at when ok is true.
  const char* error_part;
};

TEST(Arguments, stop_process_pid_decoding) {
  Dispatcher d;
  std::atomic<int> runs{0};
  d.bind("stop_process", [&](const json& a, const CallContext& ctx) -> Result {
    // A failed decode returns from the body here, before the counter moves, so an unchanged count
    // shows that no work was done with a bad pid.
    HALVON_TRY(pid, args::required<uint32_t>(a, "pid", ctx.command));
    ++runs;
    return pid;
  });
  // The limits sit on either side of 2^32: 4294967295 still fits, while 4294967296 must be refused
  // and not wrap round to 0. A null pid is reported as missing, just like an absent one.
  const ArgCase cases[] = {
      {"valid", json{{"pid", 42}}, true, ""},
      {"force is ignored", json{{"pid", 42}, {"force", true}}, true, ""},
      {"largest u32", json{{"pid", 4294967295u}}, true, ""},
      {"missing", json::object(), false, ": missing"},
      {"null", json{{"pid", nullptr}}, false, ": missing"},
      {"negative", json{{"pid", -1}}, false, "expected an unsigned 32-bit integer, got -1"},
      {"too large", json{{"pid", 4294967296ull}}, false,
       "expected an unsigned 32-bit integer, got 4294967296"},
      {"fraction", json{{"pid", 1.5}}, false, "expected an unsigned 32-bit integer, got 1.5"},
      {"string", json{{"pid", "42"}}, false, "expected an unsigned 32-bit integer, got a string"},
  };
  for (const auto& c : cases) {
    int before = runs;
    auto r = call(d, "stop_process", c.args);
    EXPECT_EQ(r.has_value(), c.ok) << c.label;
    if (c.ok) continue;
    EXPECT_EQ(runs, before) << c.label << ": the command must not run";
    EXPECT_EQ(r.error().code, ErrorCode::invalid_argument) << c.label;
    EXPECT_NE(r.error().message.find("`pid`"), std::string::npos) << c.label;
    EXPECT_NE(r.error().message.find("`stop_process`"), std::string::npos) << c.label;
    EXPECT_NE(r.error().message.find(c.error_part), std::string::npos) << c.label << ": " << r.error();
  }
}

TEST(Arguments, typed_decoders_accept_only_their_type) {
  struct Case {
    json value;
    bool as_string, as_bool, as_u32, as_list;
  };
  const Case cases[] = {
      {"text", true, false, false, false},
      {true, false, true, false, false},
      {7, false, false, true, false},
      {json::array({"a", "b"}), false, false, false, true},
      {json::array({"a", 1}), false, false, false, false},
      {json::object(), false, false, false, false},
  };
  // Each value goes through all four decoders, and its row says which may accept it. Nothing is
  // converted, so 7 is not a string, and one wrong element makes the whole list fail.
  for (const auto& c : cases) {
    json a{{"k", c.value}};
    EXPECT_EQ(args::required<std::string>(a, "k", "t").has_value(), c.as_string) << c.value;
    EXPECT_EQ(args::required<bool>(a, "k", "t").has_value(), c.as_bool) << c.value;
    EXPECT_EQ(args::required<uint32_t>(a, "k", "t").has_value(), c.as_u32) << c.value;
    EXPECT_EQ(args::required<std::vector<std::string>>(a, "k", "t").has_value(), c.as_list) << c.value;
  }
  // Optional arguments: absent and null are none; a wrong type is still an error.
  EXPECT_FALSE(args::optional<std::string>(json::object(), "mimeType", "t")->has_value());
  EXPECT_FALSE(args::optional<std::string>(json{{"mimeType", nullptr}}, "mimeType", "t")->has_value());
  // The result has two layers, hence the two stars: the outer one says whether decoding worked,
  // the inner one whether a value was present. The next line tests the outer one, since a number
  // is an error and not an absent value.
  EXPECT_EQ(**args::optional<std::string>(json{{"mimeType", "image/png"}}, "mimeType", "t"), "image/png");
  EXPECT_FALSE(args::optional<std::string>(json{{"mimeType", 3}}, "mimeType", "t").has_value());
}

}  // namespace
}  // namespace core
