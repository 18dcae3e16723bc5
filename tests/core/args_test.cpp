// Argument decoding: every argument type, left out, null, of the wrong type and out of range, with
// the one wording every command's argument errors share.
#include "core/args.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/generated/command_args.hpp"

namespace core::args {
namespace {

// The tables below leave this part out of their expected errors; `outcome` checks it and cuts it
// off, so each row states just the reason.
constexpr std::string_view kPrefix = "invalid argument `k` of command `cmd`: ";

// "=<json>" a decoded value, "none" an optional argument left out, "!<reason>" an error.
struct Case {
  // Printed when a row fails, since many rows share the same key and command.
  const char* label;
  // Carries both the type wanted and how a missing or null value is treated: required, optional,
  // or present.
  ArgSpec spec;
  json args;
  std::string expect;
};

// Turns a decode result into one comparable string. A wrong error code or a message without the
// shared prefix comes out starting with a question mark, which no expected value does, so the row
// fails and shows the text it got.
std::string outcome(const Expected<std::optional<json>>& r) {
  if (!r) {
    const std::string& text = r.error().message;
    if (r.error().code != ErrorCode::invalid_argument) return "?code " + text;
    return text.starts_with(kPrefix) ? "!" + text.substr(kPrefix.size()) : "?" + text;
  }
  // The outer result says whether decoding worked, the inner optional whether there was a value. A
  // JSON null that was accepted as a value therefore prints "=null" and not "none".
  return *r ? "=" + (*r)->dump() : "none";
}

// Each row decodes key `k` under one spec. Null separates the specs: a required value reports it
// as missing, an optional one reads it as left out, and a present one returns it as a value. A
// wrong type is an error even for an optional argument.
TEST(ArgDecoding, every_kind_decodes_or_names_the_key_the_command_and_the_reason) {
  using u32 = std::uint32_t;
  using u64 = std::uint64_t;
  using i64 = std::int64_t;
  // Spelled out as an empty object because a default JSON value is null, which would test
  // something else.
  const json absent = json::object();
  // Errors quote numbers and booleans but name just the type of strings, arrays and objects. One
  // bad element fails the whole array without being singled out. Integers are taken by kind as
  // well as by range: 2.0 is refused as an unsigned integer, while 42 is accepted as a double and
  // comes back as 42.0. The limits are tried at their edges: 4294967295 fits 32 bits and
  // 4294967296 does not, and 9223372036854775808 is one more than a signed 64-bit integer holds.
  const Case cases[] = {
      {"text", kRequired<std::string>, {{"k", "a"}}, R"(="a")"},
      {"text left out", kRequired<std::string>, absent, "!missing"},
      {"text null", kRequired<std::string>, {{"k", nullptr}}, "!missing"},
      {"text as number", kRequired<std::string>, {{"k", 1}}, "!expected a string, got 1"},
      {"optional text left out", kOptional<std::string>, absent, "none"},
      {"optional text null", kOptional<std::string>, {{"k", nullptr}}, "none"},
      {"optional text as boolean", kOptional<std::string>, {{"k", true}}, "!expected a string, got true"},
      {"array", kRequired<json::array_t>, {{"k", {1, "a"}}}, R"(=[1,"a"])"},
      {"array as object",
       kRequired<json::array_t>,
       {{"k", json::object()}},
       "!expected an array, got an object"},
      {"array left out", kRequired<json::array_t>, absent, "!missing"},
      {"strings", kRequired<std::vector<std::string>>, {{"k", {"a", "b"}}}, R"(=["a","b"])"},
      {"strings with a number",
       kRequired<std::vector<std::string>>,
       {{"k", {"a", 1}}},
       "!expected an array of strings, got an array"},
      {"strings as string",
       kRequired<std::vector<std::string>>,
       {{"k", "a"}},
       "!expected an array of strings, got a string"},
      {"present null", kPresent, {{"k", nullptr}}, "=null"},
      {"present object", kPresent, {{"k", {{"x", 1}}}}, R"(={"x":1})"},
      {"present left out", kPresent, absent, "!missing"},
      {"optional any null", kOptional<json>, {{"k", nullptr}}, "none"},
      {"optional any", kOptional<json>, {{"k", 5}}, "=5"},
      {"u32 zero", kRequired<u32>, {{"k", 0}}, "=0"},
      {"u32 largest", kRequired<u32>, {{"k", 4294967295u}}, "=4294967295"},
      {"u32 negative", kRequired<u32>, {{"k", -1}}, "!expected an unsigned 32-bit integer, got -1"},
      {"u32 too large",
       kRequired<u32>,
       {{"k", 4294967296ull}},
       "!expected an unsigned 32-bit integer, got 4294967296"},
      {"u32 fraction", kRequired<u32>, {{"k", 1.5}}, "!expected an unsigned 32-bit integer, got 1.5"},
      {"u32 whole float", kRequired<u32>, {{"k", 2.0}}, "!expected an unsigned 32-bit integer, got 2.0"},
      {"u32 as text", kRequired<u32>, {{"k", "1"}}, "!expected an unsigned 32-bit integer, got a string"},
      {"optional u32 left out", kOptional<u32>, absent, "none"},
      {"optional u32 negative", kOptional<u32>, {{"k", -7}}, "!expected an unsigned 32-bit integer, got -7"},
      {"u64 largest", kRequired<u64>, {{"k", 18446744073709551615ull}}, "=18446744073709551615"},
      {"u64 negative", kRequired<u64>, {{"k", -1}}, "!expected an unsigned 64-bit integer, got -1"},
      {"i64 negative", kRequired<i64>, {{"k", -5}}, "=-5"},
      {"i64 too large",
       kRequired<i64>,
       {{"k", 9223372036854775808ull}},
       "!expected a signed 64-bit integer, got 9223372036854775808"},
      {"number sent as a double", kOptional<double>, {{"k", 42}}, "=42.0"},
      {"number as text", kOptional<double>, {{"k", "x"}}, "!expected a number, got a string"},
      {"boolean", kRequired<bool>, {{"k", false}}, "=false"},
      {"boolean as number", kRequired<bool>, {{"k", 1}}, "!expected a boolean, got 1"},
      {"optional boolean null", kOptional<bool>, {{"k", nullptr}}, "none"},
      {"optional boolean as text", kOptional<bool>, {{"k", "true"}}, "!expected a boolean, got a string"},
      {"bytes", kRequired<std::vector<std::uint8_t>>, {{"k", {0, 255}}}, "=[0,255]"},
      {"bytes out of range",
       kRequired<std::vector<std::uint8_t>>,
       {{"k", {256}}},
       "!expected an array of bytes (integers 0 to 255), got an array"},
      {"object", kRequired<json::object_t>, {{"k", json::object()}}, "={}"},
      {"object as array",
       kRequired<json::object_t>,
       {{"k", json::array()}},
       "!expected an object, got an array"},
      {"arguments not an object", kRequired<std::string>, json::array({"k"}), "!missing"},
      {"other keys ignored", kRequired<bool>, {{"k", true}, {"x", "y"}}, "=true"},
  };
  // Arguments that are not an object at all take the same path and report the key as missing.
  for (const auto& c : cases) EXPECT_EQ(outcome(decode(c.args, "k", "cmd", c.spec)), c.expect) << c.label;
}

// The typed helpers and the table kinds must never drift apart in what they accept or say.
template <class T>
void expect_same_answers(const json& args) {
  // The same arguments go through the typed helper and through the table spec, under the same key
  // and command name, so that a difference can come only from the decoding itself.
  auto typed = required<T>(args, "k", "cmd");
  auto table = decode(args, "k", "cmd", kRequired<T>);
  // Both sides must agree on success before either is opened, because the branches below read the
  // value or the error of both on the strength of `typed` alone.
  ASSERT_EQ(typed.has_value(), table.has_value()) << args.dump();
  if (typed) {
    // The first star opens the result, the second the optional inside it, which a successful
    // required decode has filled. The typed value is turned back into JSON to be comparable.
    EXPECT_EQ(json(*typed), **table) << args.dump();
  } else {
    // The errors themselves are compared, so a different wording fails even when both sides
    // refuse.
    EXPECT_EQ(typed.error(), table.error()) << args.dump();
  }

  auto typed_opt = optional<T>(args, "k", "cmd");
  auto table_opt = decode(args, "k", "cmd", kOptional<T>);
  ASSERT_EQ(typed_opt.has_value(), table_opt.has_value()) << args.dump();
  if (!typed_opt) {
    EXPECT_EQ(typed_opt.error(), table_opt.error()) << args.dump();
  } else {
    // Here it is enough that both agree on whether a value is there; the values were compared in
    // the required half above.
    EXPECT_EQ(typed_opt->has_value(), table_opt->has_value()) << args.dump();
  }
}

TEST(ArgDecoding, typed_helpers_answer_as_the_table_kinds_do) {
  // Absent, null, a string, a positive and a negative whole number, a fraction, a boolean and a
  // list of strings. Each is tried with all five types, so both acceptance and refusal occur for
  // every type: -7, for example, is a valid double but no unsigned integer.
  const json values[] = {json::object(), {{"k", nullptr}}, {{"k", "s"}},  {{"k", 7}},
                         {{"k", -7}},    {{"k", 2.5}},     {{"k", true}}, {{"k", {"a"}}}};
  for (const auto& args : values) {
    expect_same_answers<std::string>(args);
    expect_same_answers<bool>(args);
    expect_same_answers<std::uint32_t>(args);
    expect_same_answers<double>(args);
    expect_same_answers<std::vector<std::string>>(args);
  }
  // `present` asks only that the key exists: a null is returned as a value, and the error is kept
  // for the empty object.
  auto present_null = present({{"k", nullptr}}, "k", "cmd");
  ASSERT_TRUE(present_null);
  EXPECT_TRUE(present_null->is_null());
  EXPECT_EQ(present(json::object(), "k", "cmd").error(), std::string(kPrefix) + "missing");
}

TEST(ArgDecoding, fields_of_a_record_name_the_field_and_read_null_by_their_kind) {
  // One key with a value, one that is null and one of another type; `gone` is deliberately not
  // among them.
  const json record = {{"text", "a"}, {"none", nullptr}, {"number", 3}};
  EXPECT_EQ(*required_field<std::string>(record, "text"), "a");
  EXPECT_EQ(required_field<std::string>(record, "gone").error(), "field `gone`: missing");
  // Unlike a required argument, a required field that is null is not called missing: it is
  // reported as the wrong type.
  EXPECT_EQ(required_field<std::string>(record, "none").error(), "field `none`: expected a string, got null");
  EXPECT_EQ(required_field<std::string>(record, "number").error(),
            "field `number`: expected a string, got 3");
  // For an optional field null and absence are the same, but a value of the wrong type is still an
  // error, as the next check on `text` shows.
  EXPECT_FALSE(optional_field<std::string>(record, "none")->has_value());
  EXPECT_FALSE(optional_field<std::string>(record, "gone")->has_value());
  EXPECT_EQ(optional_field<bool>(record, "text").error(), "field `text`: expected a boolean, got a string");
  // The messages nest: the field error becomes the reason inside the argument error, so the text
  // leads from the command to the argument to the field.
  EXPECT_EQ(arg_error("scan", "input", field_error("x", kMissing)),
            "invalid argument `input` of command `scan`: field `x`: missing");
}

// Only whether it decoded, or its error.
template <class T>
Expected<json> as_json(const Expected<T>& decoded) {
  // The generated structs are all different types. Reducing them to one result type lets a single
  // table hold a decoder for each; the decoded value is dropped because the failure rows look only
  // at the error.
  if (!decoded) return std::unexpected(decoded.error());
  return json();
}

// The generated structs: arguments decoded in the schema's order into typed members, records and
// lists of records with the item named, and objects of texts.
TEST(GeneratedArgs, commands_decode_into_their_members_or_fail_with_the_first_bad_argument) {
  auto stop = cmd::StopProcess::decode({{"pid", 42}}, "stop_process");
  ASSERT_TRUE(stop);
  EXPECT_EQ(stop->pid, 42u);

  // `script` and `timeout` are left out and `deps` is null, and the decode still succeeds, so only
  // what is given needs to be of the right type.
  auto run = cmd::RunScript::decode({{"lane", "py"}, {"args", {"a"}}, {"deps", nullptr}}, "run_script");
  ASSERT_TRUE(run);
  EXPECT_EQ(run->lane, "py");
  EXPECT_EQ(run->args, std::vector<std::string>{"a"});
  EXPECT_FALSE(run->deps.has_value());  // an optional value left null is none
  EXPECT_FALSE(run->timeout.has_value());

  auto ensure = cmd::RuntimeDepsEnsure::decode({{"lane", "py"}, {"deps", nullptr}}, "runtime_deps_ensure");
  ASSERT_TRUE(ensure);
  EXPECT_TRUE(ensure->deps.is_null());  // a required value of any kind may be null, not absent

  auto grants = cmd::RendererFsAllowPaths::decode(
      {{"items", {{{"path", "/a"}}, {{"path", "/b"}, {"recursive", true}}}}}, "renderer_fs_allow_paths");
  ASSERT_TRUE(grants);
  ASSERT_EQ(grants->items.size(), 2u);
  // A flag left out stays distinguishable from one set to false; the decoder fills in no default.
  EXPECT_FALSE(grants->items[0].recursive.has_value());
  EXPECT_EQ(grants->items[1].recursive, true);

  // The argument is itself a record, and an empty list in it is a valid value, not a missing one.
  auto scan = cmd::ScanWorkspaceFolders::decode(
      {{"input", {{"primary_exts", {".md"}}, {"secondary_exts", json::array()}}}}, "scan_workspace_folders");
  ASSERT_TRUE(scan);
  EXPECT_EQ(scan->input.primary_exts, std::vector<std::string>{".md"});

  struct Failure {
    const char* label;
    // A plain function pointer is enough because the lambdas below capture nothing.
    Expected<json> (*decode)(const json&);
    json args;
    std::string error;
  };
  // In the first row both `lane` and `script` are wrong and only `lane` is reported, since
  // decoding stops at the first failure. Items are counted from 0, so "item 1" is the second one.
  // An item that is no record is reported with the name of its struct, whereas a single record
  // that is no object gets the general object wording.
  const Failure failures[] = {
      {"first bad argument wins",
       [](const json& a) { return as_json(cmd::RunScript::decode(a, "run_script")); },
       {{"lane", 1}, {"script", 2}},
       "invalid argument `lane` of command `run_script`: expected a string, got 1"},
      {"a later argument",
       [](const json& a) { return as_json(cmd::RunScript::decode(a, "run_script")); },
       {{"lane", "py"}, {"timeout", -1}},
       "invalid argument `timeout` of command `run_script`: expected an unsigned 64-bit integer, got -1"},
      {"any value left out",
       [](const json& a) { return as_json(cmd::RuntimeDepsEnsure::decode(a, "runtime_deps_ensure")); },
       {{"lane", "py"}},
       "invalid argument `deps` of command `runtime_deps_ensure`: missing"},
      {"an item that is no record",
       [](const json& a) { return as_json(cmd::RendererFsAllowPaths::decode(a, "renderer_fs_allow_paths")); },
       {{"items", {{{"path", "/a"}}, "b"}}},
       "invalid argument `items` of command `renderer_fs_allow_paths`: item 1: expected struct "
       "RendererFsGrantItem, "
       "got a string"},
      {"a field of an item",
       [](const json& a) {
         // The one item has a name but no data, so the message has to pass through all three
         // levels: argument, item and field.
         return as_json(cmd::MaterializeClipboardFiles::decode(a, "materialize_clipboard_files"));
       },
       {{"files", {{{"name", "a"}}}}},
       "invalid argument `files` of command `materialize_clipboard_files`: item 0: field `dataBase64`: "
       "missing"},
      {"a field of one record",
       [](const json& a) { return as_json(cmd::ScanWorkspaceFolders::decode(a, "scan_workspace_folders")); },
       {{"input",
         {{"primary_exts", json::array()}, {"secondary_exts", json::array()}, {"scan_cloud", "yes"}}}},
       "invalid argument `input` of command `scan_workspace_folders`: field `scan_cloud`: expected a "
       "boolean, got a "
       "string"},
      {"a record that is no object",
       [](const json& a) { return as_json(cmd::ScanWorkspaceFolders::decode(a, "scan_workspace_folders")); },
       {{"input", {1}}},
       "invalid argument `input` of command `scan_workspace_folders`: expected an object, got an array"},
      {"a header that is no text",
       [](const json& a) {
         // The headers are an object whose values must be texts. The error gives the offending
         // value, 1, but not the header it belongs to.
         return as_json(cmd::GatewynMeterlyTemplateBytes::decode(a, "gatewyn_meterly_template_bytes"));
       },
       {{"token", "t"}, {"path", "/p"}, {"headers", {{"accept", 1}}}},
       "invalid argument `headers` of command `gatewyn_meterly_template_bytes`: expected a text value, got "
       "1"},
  };
  for (const auto& f : failures) {
    auto r = f.decode(f.args);
    // Must stop here on success, because the checks below read the error, which exists only in a
    // failed result.
    ASSERT_FALSE(r) << f.label;
    EXPECT_EQ(r.error().code, ErrorCode::invalid_argument) << f.label;
    EXPECT_EQ(r.error().message, f.error) << f.label;
  }
}

}  // namespace
}  // namespace core::args
