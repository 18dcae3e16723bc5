// The benchmarks' rounds: a round taken under load is taken again, and a figure whose rounds
// stayed under load or spread too far is never printed as met.
#include "bench/rounds.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A load reading that follows a script, one value per reading (two per round: before, after).
struct ScriptedLoad {
  std::vector<double> averages;
  size_t next = 0;
  bench::Load operator()() {
    double a = next < averages.size() ? averages[next] : averages.back();
    ++next;
    return {a, 8};
  }
};

std::string printed_figure(bool met, const std::vector<std::vector<double>>& samples = {}) {
  testing::internal::CaptureStdout();
  bench::figure("f (ms)", 1, 2, "<= 1x", met, samples);
  return testing::internal::GetCapturedStdout();
}

TEST(Rounds, a_round_under_load_is_taken_again_and_not_counted) {
  bench::conditions() = {};
  // Round 1 quiet, round 2 ends under load and is taken again (quiet then), round 3 quiet.
  ScriptedLoad load{{1, 1, 1, 9, 2, 2, 3, 3}};
  std::vector<int> ran;
  auto samples = bench::interleaved({{"a",
                                      [&](int r) {
                                        ran.push_back(r);
                                        return 10.0 + r;
                                      }}},
                                    3, 0, std::ref(load));
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 1, 2}));
  EXPECT_EQ(samples[0], (std::vector<double>{10, 11, 12}));
  EXPECT_EQ(bench::conditions().rounds, 3);
  EXPECT_EQ(bench::conditions().loaded, 0);
  EXPECT_NE(printed_figure(true).find("\"met\":true"), std::string::npos);
}

TEST(Rounds, a_figure_of_rounds_that_stayed_under_load_is_unsure_not_met) {
  bench::conditions() = {};
  ScriptedLoad load{{12}};
  int runs = 0;
  auto samples = bench::interleaved({{"a", [&](int) { return ++runs, 1.0; }}}, 3, 1, std::ref(load));
  // One warm-up, three rounds, then three more tries before the loaded rounds are kept.
  EXPECT_EQ(runs, 7);
  EXPECT_EQ(samples[0].size(), 3u);
  EXPECT_EQ(bench::conditions().loaded, 3);
  std::string line = printed_figure(true);
  EXPECT_NE(line.find("\"met\":null"), std::string::npos) << line;
  EXPECT_NE(line.find("\"flag\":\"3 of 3 rounds under load (up to 12.0 on 8 cores)\""), std::string::npos)
      << line;
  EXPECT_NE(line.find("\"load\":12.000"), std::string::npos) << line;
}

TEST(Rounds, samples_that_spread_too_far_make_a_figure_unsure) {
  struct Case {
    std::vector<double> samples;
    const char* met;
  } cases[] = {
      {{100, 104, 97, 110, 102}, "\"met\":true"},
      {{100, 104, 97, 400, 102, 99, 101}, "\"met\":true"},  // one slow round among several
      {{100, 150, 97, 160, 102, 140, 70}, "\"met\":null"},  // the middle half over 30 %
      {{2000, 17000, 9000}, "\"met\":null"},
      {{5}, "\"met\":true"},
  };
  for (const auto& c : cases) {
    bench::conditions() = {};
    bench::conditions().rounds = 5;
    std::string line = printed_figure(true, {{1, 1, 1}, c.samples});
    EXPECT_NE(line.find(c.met), std::string::npos) << line;
  }
  bench::conditions() = {};
  bench::conditions().rounds = 5;
  EXPECT_NE(printed_figure(false).find("\"met\":false"), std::string::npos);
}

}  // namespace
