#include "attachments/convert.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

#include "support/escaper.hpp"
#include "support/scoped_env.hpp"

namespace attachments {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A fake "soffice" first on PATH.
class Conversion : public ::testing::Test {
 protected:
  void converter(const std::string& script) {
    fs::create_directories(dir_.path() / "bin");
    auto file = dir_.path() / "bin" / "soffice";
    std::ofstream(file) << "#!/bin/sh\n" << script;
    fs::permissions(file, fs::perms::owner_all);
  }
  halvon_test::TempDir dir_;
  halvon_test::ScopedEnv path_{"PATH", (dir_.path() / "bin").string().append(":/usr/bin:/bin").c_str()};
  halvon_test::ScopedEnv runtime_{"XDG_RUNTIME_DIR", nullptr};
  halvon_test::ScopedEnv tmp_{"TMPDIR", dir_.path().c_str()};
};

TEST_F(Conversion, a_converter_that_never_ends_is_stopped_with_everything_it_started) {
  auto pid_file = dir_.path() / "sleeper.pid";
  // The sleeping shell names its pid file on its command line, which is how it is found from here
  // (the pid the converter sees is its own PID namespace's where the helper makes one).
  converter("sh -c 'sleep 1000; :' '" + pid_file.string() + "' &\necho $! > '" + pid_file.string() +
            "'\nwait\n");
  auto r = convert_attachment_for_ocr("odt", "a.odt", std::nullopt, "bytes", {.time_limit = 300ms});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "convert .odt before OCR failed: soffice timed out after 0.3 s");
  std::string sleeper;
  std::ifstream(pid_file) >> sleeper;
  ASSERT_FALSE(sleeper.empty());
  EXPECT_TRUE(halvon_test::none_survive(pid_file.string())) << "the converter's own child outlived it";
}

TEST_F(Conversion, what_a_converter_hid_in_a_session_of_its_own_ends_at_its_time_limit) {
  std::string d = dir_.path().string();
  // The escaper goes away (setsid, an empty environment, a process that keeps forking) and the
  // converter waits until it has, then for ever.
  converter("/bin/sh '" + halvon_test::escaper() + "' both '" + d + "' &\n" + "while ! [ -e '" + d +
            "/hidden' ] || ! [ -e '" + d + "/hop' ]; do sleep 0.01; done\nwait\n");
  auto r = convert_attachment_for_ocr("odt", "a.odt", std::nullopt, "bytes", {.time_limit = 3s});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "convert .odt before OCR failed: soffice timed out after 3 s");
  EXPECT_TRUE(halvon_test::escaped(d));
  EXPECT_TRUE(halvon_test::none_survive(d)) << halvon_test::survivors(d).size() << " survived";
}

TEST_F(Conversion, a_converter_past_its_output_or_memory_limit_fails_saying_which) {
  // As a small archive that inflates to far more than it is: on disk, or in the converter's memory.
  struct Case {
    std::string script;
    ConversionLimits limits;
    std::string expected;
  } cases[] = {
      {"exec yes > \"$7/attachment.docx\"\n",
       {.time_limit = 60s, .max_output_bytes = 1 << 20},
       "soffice output exceeded 1048576 bytes"},
      {"exec python3 -c 'bytearray(512 << 20)'\n",
       {.time_limit = 60s, .max_memory_bytes = 128 << 20},
       "soffice ran out of memory (limit 128 MiB)"},
  };
  for (const auto& c : cases) {
    converter(c.script);
    auto r = convert_attachment_for_ocr("odt", "a.odt", std::nullopt, "bytes", c.limits);
    ASSERT_FALSE(r) << c.expected;
    EXPECT_EQ(r.error().message, "convert .odt before OCR failed: " + c.expected);
  }
}

TEST_F(Conversion, a_converter_within_the_limits_answers_its_output) {
  converter("printf converted > \"$7/attachment.docx\"\n");
  auto r = convert_attachment_for_ocr("odt", "a.odt", std::nullopt, "bytes", {.time_limit = 60s});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->bytes, "converted");
  EXPECT_EQ(r->label, "converted-odt-to-docx-soffice");
}

}  // namespace
}  // namespace attachments
