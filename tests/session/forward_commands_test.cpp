// Every engine forwarding command, through the real dispatcher: arguments in, the exact engine
// request line out (or the exact error, with nothing queued).
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <set>
#include <thread>

#include "core/command_table.hpp"
#include "core/dispatcher.hpp"
#include "session/forward_command.hpp"
#include "session/session.hpp"

namespace session {

using namespace core;
namespace {

using namespace std::chrono_literals;

// Runs session commands with no engine process behind them: the dispatcher is the real one, and
// the test plays the engine by taking lines from the queue. Each test that uses it builds its own,
// so queued lines, granted folders and a closed queue do not carry over to the next test.
struct Engine {
  // Declared before state because members are initialised in declaration order and state is built
  // from this pointer. Both share one queue, so a line that a command sends through the state can
  // be received here, and closing the queue here is what the commands then see.
  std::shared_ptr<EngineQueue> queue = std::make_shared<EngineQueue>();
  std::shared_ptr<AppState> state = std::make_shared<AppState>(queue);
  Dispatcher dispatcher;

  Engine() {
    session::register_commands(dispatcher);
    dispatcher.set_state(state);
  }

  // Sends a command and hands back a future without waiting for the answer, which a test needs
  // when the answer is meant to be held back. The promise lives on the heap because the answer may
  // come after this method has returned, and the shared pointer makes the callback copyable, which
  // a captured std::promise would not be. The callback must run at most once: a second set_value
  // throws std::future_error.
  std::future<Result> start(std::string_view name, const json& args) {
    auto promise = std::make_shared<std::promise<Result>>();
    auto future = promise->get_future();
    // ASSERT_TRUE cannot stand here, since it needs a function that returns void, so a false from
    // invoke is recorded and the test runs on. If the callback is then destroyed without being
    // called, the promise goes with it, and get() on the future throws a broken_promise error
    // rather than hanging.
    EXPECT_TRUE(dispatcher.invoke(name, args, [promise](Result r) { promise->set_value(std::move(r)); }));
    return future;
  }

  // Waits for the answer to start, which suits a command that finds room in the queue. An answer
  // tells that the line was queued or refused, not that an engine acted on it, as none is running
  // here.
  Result call(std::string_view name, const json& args) {
    auto future = start(name, args);
    // The limit turns a command that does not answer into an ordinary error the test can report.
    // Dropping the future at that point does not block, since it comes from a promise and not from
    // std::async, and the callback still owns the promise if a late answer arrives.
    if (future.wait_for(5s) != std::future_status::ready)
      return fail(core::ErrorCode::timeout, "<no answer>");
    return future.get();
  }
};

// One command call and its exact outcome. Several rows for one command show how its arguments are
// treated: send_message puts useWorktree in the line only when it is true, and checks that workDir
// is a string but does not forward it. For suggest_actions an absent mode or "Code" becomes
// "cowork", while "code" is kept.
struct Case {
  const char* command;
  // Null and absent are alike for an optional key: switch_model sends managed as false in both
  // cases. For a required value of free JSON they differ: mcp_add with a null config sends null,
  // but without config it is refused as missing.
  const char* args;      // JSON text
  // Compared as text, so key order and number form count: keys stand in alphabetical order at each
  // level, and an undo_change timestamp of 42 comes out as 42.0. An engine line starts with a
  // brace, so the ERR: prefix cannot be mistaken for one. An absent optional value is often
  // written as null, but some have a default, such as scope "once" for mcp_approve and type "note"
  // for memory_write, whose argument is named kind.
  const char* expected;  // the engine line, or "ERR:" followed by the exact error text
};

// clang-format off
const Case kCases[] = {
  // Conversation and sessions
  {"send_message", R"({"message":"hi","mode":"chat","attachments":[]})",
   R"({"method":"send","params":{"attachments":[],"chatHistoryId":null,"displayAs":null,"message":"hi","mode":"chat","sessionId":null,"skillInvocation":null,"traceId":null}})"},
  {"send_message", R"({"message":"a\n\"b\"","mode":"code","sessionId":"s1","attachments":[{"x":1}],"chatHistoryId":"c","traceId":"t","displayAs":"","skillInvocation":{"z":{"b":1,"a":[2]}},"workDir":"/w"})",
   R"({"method":"send","params":{"attachments":[{"x":1}],"chatHistoryId":"c","displayAs":"","message":"a\n\"b\"","mode":"code","sessionId":"s1","skillInvocation":{"z":{"a":[2],"b":1}},"traceId":"t"}})"},
  {"send_message", R"({"message":"go","mode":"code","attachments":[],"useWorktree":true})",
   R"({"method":"send","params":{"attachments":[],"chatHistoryId":null,"displayAs":null,"message":"go","mode":"code","sessionId":null,"skillInvocation":null,"traceId":null,"useWorktree":true}})"},
  {"send_message", R"({"message":"go","mode":"code","attachments":[],"useWorktree":false})",
   R"({"method":"send","params":{"attachments":[],"chatHistoryId":null,"displayAs":null,"message":"go","mode":"code","sessionId":null,"skillInvocation":null,"traceId":null}})"},
  {"send_message", R"({"message":"go","mode":"code","attachments":[],"workDir":7})",
   "ERR:invalid argument `workDir` of command `send_message`: expected a string, got 7"},
  {"send_message", R"({"message":"go","mode":"code","attachments":[],"useWorktree":"yes"})",
   "ERR:invalid argument `useWorktree` of command `send_message`: expected a boolean, got a string"},
  {"send_message", R"({"message":"hi","mode":"chat"})",
   "ERR:invalid argument `attachments` of command `send_message`: missing"},
  {"send_message", R"({"message":"hi","mode":"chat","attachments":null})",
   "ERR:invalid argument `attachments` of command `send_message`: missing"},
  {"send_message", R"({"message":"hi","mode":"chat","attachments":{}})",
   "ERR:invalid argument `attachments` of command `send_message`: expected an array, got an object"},
  {"send_message", R"({"message":null,"mode":"chat","attachments":[]})",
   "ERR:invalid argument `message` of command `send_message`: missing"},
  {"send_message", R"({"message":"","mode":"chat","attachments":[],"skillInvocation":null})",
   R"({"method":"send","params":{"attachments":[],"chatHistoryId":null,"displayAs":null,"message":"","mode":"chat","sessionId":null,"skillInvocation":null,"traceId":null}})"},
  {"steer", R"({"message":"m","mode":"cowork"})", R"({"method":"steer","params":{"message":"m","mode":"cowork","sessionId":null}})"},
  {"abort", "{}", R"({"method":"abort","params":{"sessionId":null}})"},
  {"new_chat", R"({"mode":"chat","sessionId":"s"})", R"({"method":"newChat","params":{"mode":"chat","sessionId":"s"}})"},
  {"new_chat", "{}", "ERR:invalid argument `mode` of command `new_chat`: missing"},
  {"compact", "{}", R"({"method":"compact","params":{"mode":null,"sessionId":null}})"},
  {"force_answer", R"({"mode":"code"})", R"({"method":"forceAnswer","params":{"mode":"code","sessionId":null}})"},
  {"restore_session", R"({"mode":"chat","messages":[1,"x"]})",
   R"({"method":"restoreSession","params":{"messages":[1,"x"],"mode":"chat","sessionId":null,"workDir":null}})"},
  {"load_session", R"({"sessionId":"s"})", R"({"method":"loadSession","params":{"sessionId":"s"}})"},
  {"list_sessions", "{}", R"({"method":"listSessions","params":{"includeAll":null,"limit":null,"mode":null,"query":null,"workDir":null}})"},
  {"list_sessions", R"({"limit":20,"includeAll":true,"query":"q","workDir":null})",
   R"({"method":"listSessions","params":{"includeAll":true,"limit":20,"mode":null,"query":"q","workDir":null}})"},
  {"list_sessions", R"({"limit":"20"})", "ERR:invalid argument `limit` of command `list_sessions`: expected an unsigned 32-bit integer, got a string"},
  {"list_sessions", R"({"includeAll":1})", "ERR:invalid argument `includeAll` of command `list_sessions`: expected a boolean, got 1"},
  {"delete_session", R"({"sessionId":"s"})", R"({"method":"deleteSession","params":{"sessionId":"s"}})"},
  {"revert_to_message", R"({"sessionId":"s","messageIndex":0})", R"({"method":"revertToMessage","params":{"messageIndex":0,"sessionId":"s"}})"},
  {"revert_to_message", R"({"sessionId":"s","messageIndex":-1})", "ERR:invalid argument `messageIndex` of command `revert_to_message`: expected an unsigned 32-bit integer, got -1"},
  {"switch_model", R"({"model":"m"})", R"({"method":"switchModel","params":{"managed":false,"model":"m"}})"},
  {"switch_model", R"({"model":"m","managed":null})", R"({"method":"switchModel","params":{"managed":false,"model":"m"}})"},
  {"switch_model", R"({"model":"m","managed":true})", R"({"method":"switchModel","params":{"managed":true,"model":"m"}})"},
  {"switch_model", R"({"model":"m","managed":"true"})", "ERR:invalid argument `managed` of command `switch_model`: expected a boolean, got a string"},
  {"set_planning_mode", R"({"enabled":false})", R"({"method":"setPlanningMode","params":{"enabled":false,"sessionId":null}})"},
  {"set_work_dir", R"({"path":" /no/such/folder "})", R"({"method":"setWorkDir","params":{"path":" /no/such/folder ","sessionId":null}})"},

  // Jobs and skills
  {"create_job", R"({"name":"n","cron":"not cron","prompt":"p"})", R"({"method":"createJob","params":{"cron":"not cron","mode":null,"name":"n","prompt":"p"}})"},
  {"create_job", R"({"name":"n","cron":"* * * * *","mode":"","prompt":"p"})", R"({"method":"createJob","params":{"cron":"* * * * *","mode":"","name":"n","prompt":"p"}})"},
  {"delete_job", R"({"id":7})", "ERR:invalid argument `id` of command `delete_job`: expected a string, got 7"},
  {"toggle_job", R"({"id":""})", R"({"method":"toggleJob","params":{"id":""}})"},
  {"list_jobs", R"({"anything":1})", R"({"method":"listJobs","params":{}})"},
  {"list_skills", "{}", R"({"method":"listSkills","params":{}})"},

  // Plan, permission and question responses
  {"plan_response", R"({"approved":true,"userPlan":"x"})", R"({"method":"planResponse","params":{"approved":true,"editedPlan":null,"id":null}})"},
  {"plan_response", R"({"id":"p"})", "ERR:invalid argument `approved` of command `plan_response`: missing"},
  {"permission_response", R"({"id":"r","decision":"allow_session"})", R"({"method":"permissionResponse","params":{"decision":"allow_session","id":"r","traceId":null}})"},
  {"permission_response", R"({"id":"r","decision":"always","traceId":"t"})", R"({"method":"permissionResponse","params":{"decision":"always","id":"r","traceId":"t"}})"},
  {"permission_response", R"({"id":"r","decision":"Allow"})", "ERR:Invalid permission decision: Allow"},
  {"permission_response", R"({"id":"r","decision":"deny "})", "ERR:Invalid permission decision: deny "},
  {"permission_response", R"({"id":"r","decision":""})", "ERR:Invalid permission decision: "},
  {"question_response", R"({"id":"q","answerText":"a","answers":{"Q?":"A"},"questions":["Q?"]})",
   R"({"method":"questionResponse","params":{"answerText":"a","answers":{"Q?":"A"},"id":"q","questions":["Q?"]}})"},
  {"question_response", R"({"id":"q","answerText":"a"})", R"({"method":"questionResponse","params":{"answerText":"a","answers":null,"id":"q","questions":null}})"},

  // Undo, worktrees and background tasks
  {"undo_change", R"({"sessionId":"s","filePath":"f"})",
   R"({"method":"undoChange","params":{"after":null,"before":null,"filePath":"f","revertScope":null,"sessionId":"s","stats":null,"timestamp":null,"toolCallId":null,"turnId":null,"type":null}})"},
  {"undo_change", R"({"sessionId":"s","filePath":"f","timestamp":42,"stats":{"additions":1,"deletions":2},"revertScope":"change","type":"edit"})",
   R"({"method":"undoChange","params":{"after":null,"before":null,"filePath":"f","revertScope":"change","sessionId":"s","stats":{"additions":1,"deletions":2},"timestamp":42.0,"toolCallId":null,"turnId":null,"type":"edit"}})"},
  {"undo_change", R"({"sessionId":"s","filePath":"f","timestamp":"42"})", "ERR:invalid argument `timestamp` of command `undo_change`: expected a number, got a string"},
  {"undo_all", R"({"sessionId":"s","changes":[]})", R"({"method":"undoAll","params":{"changes":[],"sessionId":"s"}})"},
  {"undo_all", R"({"sessionId":"s"})", "ERR:invalid argument `changes` of command `undo_all`: missing"},
  {"get_worktree_status", R"({"sessionId":"s"})", R"({"method":"getWorktreeStatus","params":{"sessionId":"s"}})"},
  {"merge_worktree", R"({"sessionId":"s"})", R"({"method":"mergeWorktree","params":{"sessionId":"s"}})"},
  {"init_git_repo", R"({"path":""})", R"({"method":"initGitRepo","params":{"path":""}})"},
  {"stop_background_task", R"({"taskId":"t","pid":4294967295})", R"({"method":"stopBackgroundTask","params":{"pid":4294967295,"sessionId":null,"taskId":"t"}})"},
  {"stop_background_task", R"({"taskId":"t","pid":4294967296})", "ERR:invalid argument `pid` of command `stop_background_task`: expected an unsigned 32-bit integer, got 4294967296"},
  {"stop_background_task", R"({"taskId":"t","pid":1.5})", "ERR:invalid argument `pid` of command `stop_background_task`: expected an unsigned 32-bit integer, got 1.5"},
  {"remove_background_task", R"({"sessionId":"s"})", R"({"method":"removeBackgroundTask","params":{"pid":null,"sessionId":"s","taskId":null}})"},
  {"remove_background_task", R"({"taskId":"t"})", "ERR:invalid argument `sessionId` of command `remove_background_task`: missing"},

  // Suggestions and onboarding
  {"suggest_actions", R"({"profession":{"p":1},"lang":"en","count":6,"requestId":"r","force":false,"mode":"code"})",
   R"({"method":"suggestActions","params":{"count":6,"force":false,"lang":"en","mode":"code","profession":{"p":1},"requestId":"r","sessionId":null,"workspace":null}})"},
  {"suggest_actions", R"({"profession":null,"lang":"en","count":6,"requestId":"r","force":true,"mode":"Code"})",
   R"({"method":"suggestActions","params":{"count":6,"force":true,"lang":"en","mode":"cowork","profession":null,"requestId":"r","sessionId":null,"workspace":null}})"},
  {"suggest_actions", R"({"profession":"x","lang":"en","count":6,"requestId":"r","force":true,"workspace":"/w","sessionId":"s"})",
   R"({"method":"suggestActions","params":{"count":6,"force":true,"lang":"en","mode":"cowork","profession":"x","requestId":"r","sessionId":"s","workspace":"/w"}})"},
  {"suggest_actions", R"({"profession":"x","lang":"en","count":6,"requestId":"r"})", "ERR:invalid argument `force` of command `suggest_actions`: missing"},
  {"suggest_actions", R"({"lang":"en","count":6,"requestId":"r","force":true})", "ERR:invalid argument `profession` of command `suggest_actions`: missing"},
  {"suggest_tour_tasks", R"({"profession":1,"lang":"zh","templates":[],"mode":"cowork","requestId":"r","nickname":null})",
   R"({"method":"suggestTourTasks","params":{"lang":"zh","mode":"cowork","nickname":"","profession":1,"requestId":"r","templates":[]}})"},
  {"suggest_tour_tasks", R"({"profession":1,"lang":"zh","templates":[],"requestId":"r"})", "ERR:invalid argument `mode` of command `suggest_tour_tasks`: missing"},
  {"arm_deep_suggest", R"({"sessionId":"s","workspace":"/w"})", R"({"method":"armDeepSuggest","params":{"sessionId":"s","workspace":"/w"}})"},
  {"run_understand_user", R"({"profession":"p","scanRoots":[],"allowCopy":true,"scanCloud":false})",
   R"({"method":"runUnderstandUser","params":{"allowCopy":true,"profession":"p","scanCloud":false,"scanRoots":[],"workspace":null}})"},
  {"run_understand_user", R"({"profession":"p","scanRoots":["a",1],"allowCopy":true,"scanCloud":false})",
   "ERR:invalid argument `scanRoots` of command `run_understand_user`: expected an array of strings, got an array"},
  {"select_workspace_folders", R"({"folders":[{"path":"/a"}],"profession":null,"maxResults":3})",
   R"({"method":"selectWorkspaceFolders","params":{"folders":[{"path":"/a"}],"maxResults":3,"profession":null}})"},
  {"select_workspace_folders", R"({"folders":[],"profession":null,"maxResults":2.5})",
   "ERR:invalid argument `maxResults` of command `select_workspace_folders`: expected an unsigned 32-bit integer, got 2.5"},
  {"select_workspace_folders", R"({"folders":[],"maxResults":3})", "ERR:invalid argument `profession` of command `select_workspace_folders`: missing"},

  // MCP servers
  {"mcp_list", "{}", R"({"method":"mcpList","params":{}})"},
  {"mcp_add", R"({"name":"n","config":{}})", R"({"method":"mcpAdd","params":{"config":{},"name":"n"}})"},
  {"mcp_add", R"({"name":"n","config":null})", R"({"method":"mcpAdd","params":{"config":null,"name":"n"}})"},
  {"mcp_add", R"({"name":"n"})", "ERR:invalid argument `config` of command `mcp_add`: missing"},
  {"mcp_remove", R"({"name":""})", R"({"method":"mcpRemove","params":{"name":""}})"},
  {"mcp_reconnect", R"({"name":"n"})", R"({"method":"mcpReconnect","params":{"name":"n"}})"},
  {"mcp_approve", R"({"name":"n"})", R"({"method":"mcpApprove","params":{"name":"n","scope":"once"}})"},
  {"mcp_approve", R"({"name":"n","scope":null})", R"({"method":"mcpApprove","params":{"name":"n","scope":"once"}})"},
  {"mcp_approve", R"({"name":"n","scope":"always"})", R"({"method":"mcpApprove","params":{"name":"n","scope":"always"}})"},
  {"mcp_approve", R"({"name":"n","scope":1})", "ERR:invalid argument `scope` of command `mcp_approve`: expected a string, got 1"},
  {"mcp_deny", R"({"name":"n"})", R"({"method":"mcpDeny","params":{"name":"n"}})"},
  {"mcp_oauth_start", R"({"name":"n"})", R"({"method":"mcpOAuthStart","params":{"name":"n"}})"},
  {"mcp_oauth_cancel", R"({"name":"n"})", R"({"method":"mcpOAuthCancel","params":{"name":"n"}})"},
  {"mcp_get_stderr", R"({"name":"n"})", R"({"method":"mcpGetStderr","params":{"name":"n"}})"},
  {"mcp_dry_run", R"({"requestId":"r","config":"text"})", R"({"method":"mcpDryRun","params":{"config":"text","requestId":"r"}})"},
  {"mcp_which_command", R"({"requestId":"r","command":"npx"})", R"({"method":"mcpWhichCommand","params":{"command":"npx","requestId":"r"}})"},
  {"mcp_test_config", R"({"config":[1]})", R"({"method":"mcpTestConfig","params":{"config":[1]}})"},

  // Memory and profile
  {"memory_list", "{}", R"({"method":"memoryList","params":{}})"},
  {"memory_search", R"({"query":"q"})", R"({"method":"memorySearch","params":{"query":"q"}})"},
  {"memory_write", R"({"name":"n","body":"b"})", R"({"method":"memoryWrite","params":{"body":"b","description":"","name":"n","type":"note"}})"},
  {"memory_write", R"({"name":"n","body":"b","kind":null,"description":null})", R"({"method":"memoryWrite","params":{"body":"b","description":"","name":"n","type":"note"}})"},
  {"memory_write", R"({"name":"n","body":"b","kind":"fact","description":"d"})", R"({"method":"memoryWrite","params":{"body":"b","description":"d","name":"n","type":"fact"}})"},
  {"memory_write", R"({"name":"n"})", "ERR:invalid argument `body` of command `memory_write`: missing"},
  {"memory_delete", R"({"slug":"s"})", R"({"method":"memoryDelete","params":{"slug":"s"}})"},
  {"soul_read", "{}", R"({"method":"soulRead","params":{}})"},
  {"soul_write", R"({"text":""})", R"({"method":"soulWrite","params":{"text":""}})"},
  {"run_distill", "{}", R"({"method":"runDistill","params":{}})"},

  // Rollup proposals
  {"rollup_proposals_list", "{}", R"({"method":"rollupProposalsList","params":{}})"},
  {"rollup_proposal_apply", R"({"id":"p"})", R"({"method":"rollupProposalApply","params":{"editedBody":null,"editedName":null,"id":"p"}})"},
  {"rollup_proposal_apply", R"({"id":"p","editedName":"n","editedBody":"b"})", R"({"method":"rollupProposalApply","params":{"editedBody":"b","editedName":"n","id":"p"}})"},
  {"rollup_proposal_reject", R"({"id":1})", "ERR:invalid argument `id` of command `rollup_proposal_reject`: expected a string, got 1"},
  {"rollup_run_now", R"({"date":null})", R"({"method":"rollupRunNow","params":{"date":null}})"},
};
// clang-format on

TEST(ForwardCommands, each_call_queues_exactly_its_engine_line_or_refuses_before_sending) {
  // One queue serves the whole table, so each row must leave it empty: a refused row adds nothing,
  // and a sent row has its line taken out below. A line left behind would be read as that of the
  // next row.
  Engine engine;
  std::set<std::string> covered;
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    covered.insert(c.command);
    Result answer = engine.call(c.command, json::parse(c.args));
    std::string_view expected = c.expected;
    // Refused rows end in this branch, since there is no line to receive. The text after the four
    // characters of the prefix must match in full, so an empty decision has to give "Invalid
    // permission decision: " with its trailing space.
    if (expected.starts_with("ERR:")) {
      ASSERT_FALSE(answer.has_value());
      EXPECT_EQ(answer.error(), expected.substr(4));
      EXPECT_EQ(answer.error().code, core::ErrorCode::invalid_argument);
      // Zero shows that the refusal came before sending, and it proves that only because the
      // earlier rows emptied the queue.
      EXPECT_EQ(engine.queue->size(), 0u);
      continue;
    }
    ASSERT_TRUE(answer.has_value()) << answer.error();
    // Success carries no data, only that the queue accepted the line.
    EXPECT_TRUE(answer->is_null());
    // The command has already answered, so its line is in the queue by now; the one second only
    // keeps a failed row from blocking the test.
    auto line = engine.queue->receive_for(1s);
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(*line, expected);
    EXPECT_EQ(engine.queue->size(), 0u);
  }
  // Every session command of the table appears above at least once.
  for (const auto& entry : command_table()) {
    if (entry.owner != "session") continue;
    EXPECT_TRUE(covered.contains(std::string(entry.name))) << entry.name;
  }
}

// Compares the two lists of names as sets, so it fails in both directions: for a session command
// without a forwarding row, and for a forwarding row that the command table does not give to
// session. The order of rows does not matter here.
TEST(ForwardCommands, the_table_binds_exactly_the_session_commands_of_the_command_table) {
  std::set<std::string_view> table, forwarded;
  for (const auto& entry : command_table()) {
    if (entry.owner == "session") table.insert(entry.name);
  }
  // insert reports false for a name already present. Without this check a command forwarded by two
  // rows would go unnoticed, because the set would hold it once and still equal the other.
  for (const auto& entry : session::forward_commands())
    EXPECT_TRUE(forwarded.insert(entry.command).second) << entry.command;
  EXPECT_EQ(table, forwarded);
}

// The dispatcher hands a command only the keys of its table entry; the table's rows and the
// forwarding rows are both generated from the schema, and must read exactly the same keys, in order.
TEST(ForwardCommands, each_row_reads_exactly_the_keys_of_its_table_entry) {
  for (const auto& entry : session::forward_commands()) {
    const CommandEntry* row = find_command(entry.command);
    // The assertion ends the test on a name the command table does not hold, before the null row
    // is used.
    ASSERT_NE(row, nullptr) << entry.command;
    // Vectors and not sets, so that a repeated key or a changed order fails too, not just a
    // missing key.
    std::vector<std::string_view> table_keys, param_keys;
    row->for_each_key([&](std::string_view k) { table_keys.push_back(k); });
    for (const auto& p : entry.params) param_keys.push_back(p.key);
    EXPECT_EQ(table_keys, param_keys) << entry.command;
    // Queueing can wait until the engine makes room, as the full queue test below shows, so each
    // forwarding command must be marked Async.
    EXPECT_EQ(row->mode, CommandMode::Async) << entry.command << " waits on the engine queue";
  }
}

// Replays against a closed queue the rows that succeed with an open one. Each must answer with the
// channel_closed error; a command that lost its line and still answered null would fail here.
TEST(ForwardCommands, every_command_answers_channel_closed_once_the_supervisor_gave_up) {
  Engine engine;
  engine.queue->close_receiver();
  for (const Case& c : kCases) {
    // Rows that expect an argument error are left out: those checks run before the send, so such a
    // row would answer with its own text and not with "channel closed".
    if (std::string_view(c.expected).starts_with("ERR:")) continue;
    Result answer = engine.call(c.command, json::parse(c.args));
    ASSERT_FALSE(answer.has_value()) << c.command;
    EXPECT_EQ(answer.error(), core::Error(core::ErrorCode::channel_closed, "channel closed")) << c.command;
  }
  // The decision check comes first: a wrong decision still names itself.
  EXPECT_EQ(engine.call("permission_response", {{"id", "r"}, {"decision", "no"}}).error(),
            core::Error(core::ErrorCode::invalid_argument, "Invalid permission decision: no"));
}

// Shows that the queue has room for 64 lines and that a call beyond them waits, neither refused
// nor dropped. With 64 list_jobs lines queued the abort stays unanswered; taking one leaves 63,
// the abort fills the free place, and the queue is then drained in the order the calls were made.
TEST(ForwardCommands, a_full_queue_holds_the_call_until_the_engine_takes_a_line) {
  Engine engine;
  // Each of these calls must be answered while nobody takes lines, so all 64 fit without waiting.
  // If the capacity changes, this count and the 63 below must change with it.
  for (int i = 0; i < 64; ++i) ASSERT_TRUE(engine.call("list_jobs", json::object()).has_value());
  // Uses start and not call, because call would sit out its five seconds here and report a timeout
  // before the test could free a place.
  auto waiting = engine.start("abort", json::object());
  EXPECT_EQ(waiting.wait_for(200ms), std::future_status::timeout);
  ASSERT_TRUE(engine.queue->receive_for(1s).has_value());
  // Guards the get() that follows, which would block without limit if the abort were not answered.
  ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(waiting.get()->is_null());
  // Queue order is kept: 63 list_jobs lines, then the abort.
  for (int i = 0; i < 63; ++i)
    EXPECT_EQ(*engine.queue->receive_for(1s), R"({"method":"listJobs","params":{}})");
  EXPECT_EQ(*engine.queue->receive_for(1s), R"({"method":"abort","params":{"sessionId":null}})");
}

// The command uses one path in two ways: the folder it names, trimmed and resolved, is added to
// the roots in the state, while the engine gets the text untouched. Here the path has two leading
// spaces, ends in sub/.. and then a tab: the root becomes the folder above sub, and the line still
// holds the spaces, the dots and the tab.
TEST(ForwardCommands, set_work_dir_grants_the_trimmed_resolved_folder_but_sends_the_path_as_given) {
  Engine engine;
  auto dir = std::filesystem::temp_directory_path() / ("halvon-workdir-" + std::to_string(::getpid()));
  // sub must really exist, because resolving sub/.. on disk goes through it.
  std::filesystem::create_directories(dir / "sub");
  std::string given = "  " + (dir / "sub" / "..").string() + "\t";
  ASSERT_TRUE(engine.call("set_work_dir", {{"path", given}, {"sessionId", "s"}}).has_value());
  // The expected line is dumped from a JSON value and not typed out, so the tab is escaped and the
  // keys are ordered just as in the queued line.
  EXPECT_EQ(*engine.queue->receive_for(1s),
            json({{"method", "setWorkDir"}, {"params", {{"path", given}, {"sessionId", "s"}}}}).dump());
  {
    // The inner braces release the lock before the next command, which adds to the same roots;
    // were it still held, a command locking this mutex would wait and the call would end in its
    // timeout.
    std::lock_guard lock(engine.state->renderer_fs_access_mutex);
    // The expected folder is made canonical too, as the temporary directory may itself be reached
    // through a symbolic link. Comparing whole sets also shows that nothing else was granted, such
    // as sub.
    EXPECT_EQ(engine.state->renderer_fs_access.roots,
              std::set<std::string>{std::filesystem::canonical(dir).string()});
    EXPECT_TRUE(engine.state->renderer_fs_access.paths.empty());
  }
  // The grant is made even when the queue is closed.
  engine.queue->close_receiver();
  // This folder lies inside a root that is already granted, and sessionId is left out because it
  // is optional.
  EXPECT_EQ(engine.call("set_work_dir", {{"path", (dir / "sub").string()}}).error(), "channel closed");
  // Held to the end of the test, which works because no command runs after this point. It is
  // released before engine is destroyed, since engine was declared first.
  std::lock_guard lock(engine.state->renderer_fs_access_mutex);
  // The two roots are the folder and its sub: a nested folder is kept as an entry of its own and
  // not merged into the root above it.
  EXPECT_EQ(engine.state->renderer_fs_access.roots.size(), 2u);
  std::filesystem::remove_all(dir);
}

// An underscore is dropped and the letter after it becomes upper case, so revert_to_message gives
// revertToMessage, and a name without underscores is unchanged. The table above also expects
// mcpOAuthStart for mcp_oauth_start, whose capital A this rule alone would not give.
TEST(ForwardCommands, method_names_follow_the_lower_camel_case_rule) {
  EXPECT_EQ(session::lower_camel_case("new_chat"), "newChat");
  EXPECT_EQ(session::lower_camel_case("revert_to_message"), "revertToMessage");
  EXPECT_EQ(session::lower_camel_case("abort"), "abort");
}

}  // namespace
}  // namespace session
