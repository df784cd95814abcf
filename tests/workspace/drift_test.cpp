// Clock-drift estimation: a copy fits exactly, a drifting clock to its ppm, each failure has its
// text, the tolerance grows with the span, and one failing log never spoils the others' fits.
#include "workspace/drift.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "json/writer.h"
#include "support/case_name.h"
#include "support/fails_with.h"

namespace kv::workspace {
namespace {

using kv::test::FailsWith;

// A signal that never repeats a transition: value k at the k-th time.
std::vector<Point> ramp(const std::vector<uint64_t>& times) {
  std::vector<Point> out;
  for (size_t k = 0; k < times.size(); ++k)
    out.push_back({times[k], static_cast<double>(k), k, false});
  return out;
}

std::vector<uint64_t> evenly(size_t n, uint64_t step, uint64_t origin = 1'000) {
  std::vector<uint64_t> t;
  for (size_t k = 0; k < n; ++k) t.push_back(origin + k * step);
  return t;
}

// The times of a clock that runs `ppm` off the reference's, from another origin.
std::vector<uint64_t> drifted(const std::vector<uint64_t>& times, double ppm, uint64_t origin) {
  std::vector<uint64_t> out;
  for (uint64_t t : times)
    out.push_back(origin +
                  static_cast<uint64_t>(std::llround(static_cast<double>(t) * (1 + ppm * 1e-6))));
  return out;
}

TEST(Drift, AnExactCopyFitsWithoutResidue) {
  const auto ref = ramp(evenly(500, 10'000));
  const DriftFit fit = fit_drift(ref, ref).value();
  EXPECT_EQ(fit.scale, 1.0);
  EXPECT_EQ(fit.delta, 0.0);
  EXPECT_EQ(fit.rms, 0.0);
  EXPECT_EQ(fit.ppm, 0.0);
  EXPECT_EQ(fit.matched, 499u);
  EXPECT_EQ(fit.used, 499u);
  // The median match: position 249 of the edges at points 1..499.
  EXPECT_EQ(fit.source, 1'000u + 250 * 10'000);
  EXPECT_EQ(fit.reference, fit.source);
}

struct DriftCase {
  const char* what;
  double ppm;
};

class DriftingClocks : public ::testing::TestWithParam<DriftCase> {};

TEST_P(DriftingClocks, ARunningClockGivesItsPpm) {
  const double ppm = GetParam().ppm;
  const auto times = evenly(20'000, 5'000);
  const auto compared = drifted(times, ppm, 7'777'777);
  const DriftFit fit = fit_drift(ramp(times), ramp(compared)).value();
  EXPECT_NEAR(fit.ppm, ppm, 0.01);
  EXPECT_NEAR(fit.scale, 1 / (1 + ppm * 1e-6), 1e-9);
  EXPECT_LT(fit.rms, 1.0);
  EXPECT_EQ(fit.used, fit.matched);
  // The line maps the compared log's last time onto the reference's.
  const double last = static_cast<double>(compared.back()) - static_cast<double>(fit.source);
  EXPECT_NEAR(static_cast<double>(fit.reference) + fit.delta + last * fit.scale,
              static_cast<double>(times.back()), 1.0);
}

INSTANTIATE_TEST_SUITE_P(Table, DriftingClocks,
                         ::testing::Values(DriftCase{"100 ppm slow", -100},
                                           DriftCase{"50 ppm fast", 50},
                                           DriftCase{"200 ppm fast", 200}),
                         kv::test::NameFromWhat());

struct FailCase {
  const char* what;
  std::vector<Point> reference;
  std::vector<Point> compared;
  const char* error;
};

std::vector<Point> toggling(size_t n) {
  std::vector<Point> out;
  for (size_t k = 0; k < n; ++k)
    out.push_back({1'000 + k * 10'000, static_cast<double>(k % 2), k, false});
  return out;
}

// Every third compared edge 10 ms late: a third of the matches disagree with the rest.
std::vector<Point> a_third_off() {
  auto times = evenly(31, 20'000);
  for (size_t k = 1; k < times.size(); k += 3) times[k] += 10'000;
  return ramp(times);
}

std::vector<FailCase> fail_cases() {
  return {
      {"a toggle has no unique change", toggling(200), toggling(200),
       "唯一跳变不足 4 组，请换用变化更丰富的信号"},
      {"an empty compared log",
       ramp(evenly(50, 10'000)),
       {},
       "唯一跳变不足 4 组，请换用变化更丰富的信号"},
      {"four matches within 50 ms", ramp(evenly(5, 10'000)), ramp(evenly(5, 10'000, 9'000)),
       "匹配时间跨度不足 100 ms"},
      {"times stretched by 3 percent", ramp(evenly(300, 10'000)),
       ramp(drifted(evenly(300, 10'000), 30'000, 0)), "校正系数超出 ±2%，请检查日志"},
      {"a third of the matches off", ramp(evenly(31, 20'000)), a_third_off(),
       "匹配不稳定，无法可靠估计漂移"},
  };
}

class DriftFailures : public ::testing::TestWithParam<FailCase> {};

TEST_P(DriftFailures, EachFailureHasItsText) {
  const FailCase& c = GetParam();
  EXPECT_THAT(fit_drift(c.reference, c.compared), FailsWith(c.error));
}

INSTANTIATE_TEST_SUITE_P(Table, DriftFailures, ::testing::ValuesIn(fail_cases()),
                         kv::test::NameFromWhat());

struct ToleranceCase {
  const char* what;
  uint64_t span_us;
  uint64_t off_us;  // how far four of the 41 matches lie off the line
  uint64_t used;
};

// The tolerance is 0.00002 × the span, clamped to 50 … 2000 µs: 1 s → 50 (20 clamped up),
// 60 s → 1200, 10 min → 2000 (12,000 clamped down).
const ToleranceCase kTolerance[] = {
    {"1 s inside", 1'000'000, 40, 41},         {"1 s outside", 1'000'000, 60, 37},
    {"60 s inside", 60'000'000, 1'100, 41},    {"60 s outside", 60'000'000, 1'300, 37},
    {"10 min inside", 600'000'000, 1'900, 41}, {"10 min outside", 600'000'000, 2'100, 37},
};

class DriftTolerance : public ::testing::TestWithParam<ToleranceCase> {};

TEST_P(DriftTolerance, GrowsWithTheSpanWithinItsClamp) {
  const ToleranceCase& c = GetParam();
  auto times = evenly(42, c.span_us / 40, 0);
  const auto ref = ramp(times);
  for (size_t k : {4, 14, 28, 38}) times[k] += c.off_us;  // never the median match's
  const DriftFit fit = fit_drift(ref, ramp(times)).value();
  EXPECT_EQ(fit.matched, 41u);
  EXPECT_EQ(fit.used, c.used);
}

INSTANTIATE_TEST_SUITE_P(Table, DriftTolerance, ::testing::ValuesIn(kTolerance),
                         kv::test::NameFromWhat());

TEST(Drift, IdentitiesAreBitPatterns) {
  // −0 → 1 and +0 → 1 are two different changes, each occurring once.
  std::vector<Point> p{{0, -0.0, 0, false}, {10'000, 1, 1, false}, {20'000, 0.0, 2, false}};
  for (size_t k = 3; k < 20; ++k) p.push_back({k * 10'000, static_cast<double>(k - 2), k, false});
  const DriftFit fit = fit_drift(p, p).value();
  EXPECT_EQ(fit.matched, p.size() - 1);
}

TEST(Drift, GapsAndRepeatedTimesMakeNoEdge) {
  auto p = ramp(evenly(40, 10'000));
  p[10].gap = true;
  p[20].us = p[19].us;
  const DriftFit fit = fit_drift(p, p).value();
  EXPECT_EQ(fit.matched, 37u);
}

TEST(Drift, EveryComparedLogHasItsOwnEntry) {
  const auto times = evenly(2'000, 10'000);
  std::vector<OverlaySource> sources(4);
  sources[0].series.points = ramp(times);
  sources[1].series.points = ramp(drifted(times, -100, 123));
  sources[2].series.points = toggling(500);
  sources[3].series.points = ramp(times);
  const json::Value reply = estimate_drift(sources);
  ASSERT_EQ(reply.as_array().size(), 4u);
  EXPECT_TRUE(reply.as_array()[0].is_null());
  EXPECT_NEAR(reply.as_array()[1].find("ppm")->as_number(), -100, 0.01);
  EXPECT_EQ(json::to_compact(reply.as_array()[2]),
            R"({"error":"唯一跳变不足 4 组，请换用变化更丰富的信号"})");
  EXPECT_EQ(json::to_compact(reply.as_array()[3]),
            R"({"delta":0.0,"matched":1999,"ppm":0.0,"reference":10001000,"rms":0.0,)"
            R"("scale":1.0,"source":10001000,"used":1999})");
}

}  // namespace
}  // namespace kv::workspace
