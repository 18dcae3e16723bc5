/*
 * Pins how errors carry a code beside their message, from the place that makes them to the one
 * that answers a command. Chained steps show that a failure crosses differing value types
 * unchanged, while the dispatcher and a closed engine queue show the codes their callers receive.
 * System error numbers are folded into the same set of codes, with the message left to the caller.
 */
#include "core/result.hpp"

#include <gtest/gtest.h>

#include <set>

#include "core/args.hpp"
#include "core/dispatcher.hpp"
#include "core/engine_forward.hpp"

namespace core {
namespace {

// The wire names are a contract with the page and the test driver: changing one breaks them.
TEST(ErrorCode, every_code_has_its_own_stable_wire_name) {
  const std::pair<ErrorCode, std::string_view> table[] = {
      {ErrorCode::failed, "failed"},
      {ErrorCode::channel_closed, "channel_closed"},
      {ErrorCode::unknown_command, "unknown_command"},
      {ErrorCode::invalid_argument, "invalid_argument"},
      {ErrorCode::not_available, "not_available"},
      {ErrorCode::not_allowed, "not_allowed"},
      {ErrorCode::not_found, "not_found"},
      {ErrorCode::timeout, "timeout"},
      {ErrorCode::internal, "internal"},
      {ErrorCode::unauthorized, "unauthorized"},
      {ErrorCode::network, "network"},
      {ErrorCode::io, "io"},
  };
  // A code added to kAllErrorCodes without a row here fails at this count, before the names are
  // compared.
  ASSERT_EQ(std::size(table), std::size(kAllErrorCodes));
  std::set<std::string_view> names;
  for (auto [code, name] : table) {
    EXPECT_EQ(error_code_name(code), name);
    // insert reports false for a name already in the set, so two codes sharing one wire name fail
    // here.
    EXPECT_TRUE(names.insert(name).second) << name;
  }
  for (ErrorCode code : kAllErrorCodes) EXPECT_TRUE(names.contains(error_code_name(code)));
}

TEST(Error, a_bare_text_is_no_error_and_fail_sets_the_code) {
  static_assert(!std::is_convertible_v<std::string, Error> && !std::is_convertible_v<const char*, Error>,
                "an error names its code where it is made");
  static_assert(!std::is_convertible_v<std::unexpected<std::string>, Result>);
  Result coded = fail(ErrorCode::timeout, "slow");
  EXPECT_EQ(coded.error(), Error(ErrorCode::timeout, "slow"));
  // A text comparison looks at the message only; two errors must agree on the code too.
  EXPECT_EQ(coded.error(), "slow");
  EXPECT_NE(coded.error(), Error(ErrorCode::failed, "slow"));
  EXPECT_EQ(coded.error().to_json(), (json{{"code", "timeout"}, {"message", "slow"}}));
}

Expected<int> generic_step(bool ok) {
  if (!ok) return fail(ErrorCode::failed, "generic step failed");
  return 1;
}
Expected<int> coded_step(bool ok) {
  if (!ok) return fail(ErrorCode::not_found, "coded step failed");
  return 2;
}
Result chain(bool text_ok, bool coded_ok) {
  HALVON_TRY(a, generic_step(text_ok));
  HALVON_TRY(b, coded_step(coded_ok));
  // The value is text, so this step fails whenever it is reached: chain(true, true) gets a = 1 and
  // b = 2, then returns the invalid_argument error instead of the sum.
  HALVON_TRY(c, args::required<int64_t>(json{{"n", "x"}}, "n", "cmd"));
  return a + b + c;
}

TEST(Error, try_passes_the_first_error_on_with_its_code) {
  // Both steps would fail here; getting the first error back shows that the chain stopped there.
  EXPECT_EQ(chain(false, false).error(), Error(ErrorCode::failed, "generic step failed"));
  EXPECT_EQ(chain(true, false).error(), Error(ErrorCode::not_found, "coded step failed"));
  EXPECT_EQ(chain(true, true).error(),
            Error(ErrorCode::invalid_argument,
                  "invalid argument `n` of command `cmd`: expected a signed 64-bit integer, got a string"));
}

TEST(Error, the_dispatcher_and_the_engine_queue_answer_with_their_codes) {
  Dispatcher d;  // nothing bound: every command of the table is "not built"
  Result unbuilt;
  // invoke returns true even though the command fails: the error comes through the callback, which
  // must have run by the time unbuilt is read below.
  ASSERT_TRUE(d.invoke("ping", json::object(), [&](Result r) { unbuilt = std::move(r); }));
  EXPECT_EQ(unbuilt.error(), Error(ErrorCode::not_available, "command ping is not available in this build"));

  auto queue = std::make_shared<EngineQueue>();
  // The receiver has to be closed before the forward below, since that is what yields
  // channel_closed.
  queue->close_receiver();
  auto state = std::make_shared<AppState>(queue);
  CallContext ctx{state, nullptr, "set_config"};
  EXPECT_EQ(forward_to_engine(ctx, "setConfig", json::object()).error(),
            Error(ErrorCode::channel_closed, "channel closed"));
}

TEST(Error, system_failures_get_a_code_by_their_kind_and_keep_the_callers_text) {
  const std::pair<int, ErrorCode> table[] = {
      {ENOENT, ErrorCode::not_found}, {EACCES, ErrorCode::not_allowed}, {EPERM, ErrorCode::not_allowed},
      {EIO, ErrorCode::io},           {ENOSPC, ErrorCode::io},          {EEXIST, ErrorCode::io},
      {ENOTDIR, ErrorCode::io},
  };
  for (auto [err, code] : table) {
    // Equality covers the message as well, so system text added to the caller's would fail.
    EXPECT_EQ(errno_error(err, "reading x failed"), Error(code, "reading x failed")) << err;
    // The category does not matter: what std::filesystem reports maps the same way.
    EXPECT_EQ(system_error(std::error_code(err, std::system_category()), "t"), Error(code, "t")) << err;
  }
}

}  // namespace
}  // namespace core
