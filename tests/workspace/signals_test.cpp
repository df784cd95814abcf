// Signal values: incremental decoding with gaps, thinning per pixel column, the cursor readout
// and the frame detail.
#include "workspace/signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "analysis_helpers.h"
#include "json/writer.h"
#include "support/fails_with.h"

namespace kv::workspace {
namespace {

using kv::test::FailsWith;

using namespace analysis_test;

Signal signal(uint16_t start, uint8_t bits, bool is_signed = false, double factor = 1,
              double offset = 0) {
  Signal s;
  s.name = "S";
  s.start = start;
  s.bits = bits;
  s.little = true;
  s.signed_ = is_signed;
  s.factor = factor;
  s.offset = offset;
  return s;
}

Trace trace(Key key, Signal s) { return Trace{key, std::move(s), false}; }

struct P {
  uint64_t us;
  double value;
  uint64_t seq;
  bool gap;
};

std::vector<P> points_of(const json::Value& v) {
  std::vector<P> out;
  for (const auto& p : v.as_array()) {
    const auto& a = p.as_array();
    out.push_back({a[0].as_uint(), a[1].as_number(), a[2].as_uint(), a[3].as_bool()});
  }
  return out;
}

TEST(Signals, GapsFromFramesWithoutAValue) {
  std::vector<Frame> frames = {data_frame(1, 0x100, 0, {1, 0}),  data_frame(1, 0x100, 10, {2, 0}),
                               data_frame(1, 0x100, 20, {3, 0}), data_frame(1, 0x100, 30, {4, 0}),
                               data_frame(1, 0x100, 40, {5}),    data_frame(1, 0x100, 50, {6, 0}),
                               data_frame(1, 0x100, 60, {7, 0})};
  frames[1].set_remote(2);               // remote: no value, gap
  frames[3].set_original(std::nullopt);  // untimed
  const formats::Log log = log_of(frames, {range_mark(55, 58)});
  SignalSeries s;
  ASSERT_TRUE(signal_value(s, log, trace({1, 0x100, false}, signal(0, 16)), UINT64_MAX, Db{}));
  ASSERT_EQ(s.points.size(), 4u);
  // 40 has one byte for a 16-bit signal: no value, gap; the range mark 55–58 breaks before 60.
  const std::vector<std::pair<uint64_t, bool>> want = {
      {0, false}, {20, true}, {50, true}, {60, true}};
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(s.points[i].us, want[i].first);
    EXPECT_EQ(s.points[i].gap, want[i].second) << i;
  }
  EXPECT_EQ(s.position, 7u);
  EXPECT_FALSE(s.pending_gap);
}

TEST(Signals, InactiveMultiplexBranchLeavesNoGap) {
  const Db db = small_db();
  const Message& paged = db.messages[1];
  const formats::Log log =
      log_of({data_frame(1, 0x200, 0, {0, 10, 0, 0}), data_frame(1, 0x200, 10, {1, 11, 0, 0}),
              data_frame(1, 0x200, 20, {0, 12, 0, 0})});
  SignalSeries s;
  ASSERT_TRUE(signal_value(s, log, trace(paged.key, paged.fields[1]), UINT64_MAX, db));
  ASSERT_EQ(s.points.size(), 2u);
  EXPECT_EQ(s.points[1].value, 12);
  EXPECT_FALSE(s.points[1].gap);
  // Without the database message a multiplexed signal gives nothing.
  SignalSeries none;
  ASSERT_TRUE(signal_value(none, log, trace(paged.key, paged.fields[1]), UINT64_MAX, Db{}));
  EXPECT_TRUE(none.points.empty());
}

TEST(Signals, RawValueInterpretation) {
  const formats::Log log =
      log_of({data_frame(1, 1, 0, {0xFF, 0x0F, 0, 0, 0, 0, 0, 0}),
              data_frame(1, 2, 0, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}),
              data_frame(1, 3, 0, {0, 0, 0, 0, 0, 0, 0xF0, 0x7F})});
  auto one = [&](Key key, Signal sig) {
    SignalSeries s;
    auto r = signal_value(s, log, trace(key, sig), UINT64_MAX, Db{});
    EXPECT_TRUE(r) << r.error().joined();
    return s.points.empty() ? NAN : s.points[0].value;
  };
  EXPECT_EQ(one({1, 1, false}, signal(0, 12, true, 0.5, 10)), 9.5);  // 0xFFF is -1
  EXPECT_EQ(one({1, 1, false}, signal(0, 12, false)), 4095);
  // 64-bit signals, signed and unsigned, with no shift past the width.
  EXPECT_EQ(one({1, 2, false}, signal(0, 64, true)), -1);
  EXPECT_EQ(one({1, 2, false}, signal(0, 64, false)), 18446744073709551615.0);
  // A double raw value that the factor turns into infinity: no point, a gap.
  Signal dbl = signal(0, 64, false, 1e300);
  dbl.float_type = 2;
  SignalSeries s;
  ASSERT_TRUE(signal_value(s, log, trace({1, 3, false}, dbl), UINT64_MAX, Db{}));
  EXPECT_TRUE(s.points.empty());
  EXPECT_TRUE(s.pending_gap);
  // A definition that fails the signal check is the error; the cache is untouched.
  SignalSeries kept;
  kept.position = 7;
  auto bad = signal_value(kept, log, trace({1, 1, false}, signal(0, 0)), UINT64_MAX, Db{});
  EXPECT_FALSE(bad);
  EXPECT_EQ(kept.position, 7u);
}

TEST(Signals, IncrementalReuseAndReset) {
  formats::Log log;
  for (uint64_t k = 0; k < 10; ++k)
    formats::push_frame(log, data_frame(1, 1, k * 10, {static_cast<uint8_t>(k)}));
  const Trace t = trace({1, 1, false}, signal(0, 8));
  SignalSeries s;
  ASSERT_TRUE(signal_value(s, log, t, 5, Db{}));
  EXPECT_EQ(s.points.size(), 5u);
  s.points[0].value = 99;  // kept while the cache is reused
  for (uint64_t k = 10; k < 12; ++k) formats::push_frame(log, data_frame(1, 1, k * 10, {1}));
  ASSERT_TRUE(signal_value(s, log, t, UINT64_MAX, Db{}));
  EXPECT_EQ(s.points.size(), 12u);
  EXPECT_EQ(s.points[0].value, 99);
  // A bound that goes back, or another definition, rebuilds.
  ASSERT_TRUE(signal_value(s, log, t, 3, Db{}));
  EXPECT_EQ(s.points.size(), 3u);
  EXPECT_EQ(s.points[0].value, 0);
  Trace other = t;
  other.temporary = true;
  s.points[0].value = 99;
  ASSERT_TRUE(signal_value(s, log, other, 3, Db{}));
  EXPECT_EQ(s.points[0].value, 0);
  // A key without frames empties the cache.
  ASSERT_TRUE(signal_value(s, log, trace({1, 9, false}, signal(0, 8)), UINT64_MAX, Db{}));
  EXPECT_FALSE(s.trace);
  EXPECT_TRUE(s.points.empty());
}

TEST(Signals, OutOfOrderLogGivesTimeOrderedPoints) {
  const formats::Log log =
      log_of({data_frame(1, 1, 30, {3}), data_frame(1, 1, 10, {1}), data_frame(1, 1, 20, {2})});
  SignalSeries s;
  ASSERT_TRUE(signal_value(s, log, trace({1, 1, false}, signal(0, 8)), UINT64_MAX, Db{}));
  ASSERT_EQ(s.points.size(), 3u);
  EXPECT_EQ(s.points[0].seq, 1u);
  EXPECT_EQ(s.points[2].seq, 0u);
}

SignalSeries series_of(std::vector<Point> points) {
  SignalSeries s;
  s.points = std::move(points);
  return s;
}

TEST(Signals, ThinningKeepsExtremesAndBreaksPerColumn) {
  // 32 columns over [0, 3200): 100 µs per column.
  std::vector<Point> pts;
  for (uint64_t i = 0; i < 10; ++i) pts.push_back({i * 10, 5.0, i, false});  // column 0, constant
  pts.push_back({150, 1.0, 10, false});                                      // column 1 alone
  for (uint64_t i = 0; i < 6; ++i)
    pts.push_back({200 + i * 10, static_cast<double>((i * 7) % 5), 11 + i, i == 3});  // column 2
  const auto out = points_of(signal_points(series_of(pts), 0, 3200, 10));
  std::vector<uint64_t> seqs;
  for (const auto& p : out) seqs.push_back(p.seq);
  // Column 0: first and last; column 1: its one point; column 2 splits at the gap: run
  // 11..13 (values 0, 2, 4) and run 14..16 (values 1, 3, 0).
  EXPECT_EQ(seqs, (std::vector<uint64_t>{0, 9, 10, 11, 13, 14, 15, 16}));
  EXPECT_TRUE(out[5].gap);
  // Width is clamped to 32..4096 columns. Six rising points 4 µs apart over a span of 320 µs:
  // in 10 columns they would make one run (2 points); in 32 they make three runs.
  std::vector<Point> rising;
  for (uint64_t i = 0; i < 6; ++i) rising.push_back({i * 4, static_cast<double>(i), i, false});
  EXPECT_EQ(points_of(signal_points(series_of(rising), 0, 320, 10)).size(), 5u);
  // Three rising points 9 µs apart over 81,920 µs: one column of 4096 (2 points), not three.
  const SignalSeries three = series_of({{0, 1, 0, false}, {9, 2, 1, false}, {18, 3, 2, false}});
  EXPECT_EQ(points_of(signal_points(three, 0, 81'920, 10'000)).size(), 2u);
}

TEST(Signals, ThinningConsidersOneNeighbourOutsideTheWindow) {
  std::vector<Point> pts;
  for (uint64_t i = 0; i < 10; ++i) pts.push_back({i * 1000, static_cast<double>(i), i, false});
  const auto out = points_of(signal_points(series_of(pts), 3500, 5500, 4096));
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.front().seq, 3u);
  EXPECT_EQ(out.back().seq, 6u);
  EXPECT_TRUE(signal_points(SignalSeries{}, 0, 10, 100).as_array().empty());
  // An empty or reversed window counts as a span of 1.
  EXPECT_FALSE(signal_points(series_of(pts), 5000, 5000, 100).as_array().empty());
}

TEST(Signals, NearestPointInBothDirections) {
  const std::vector<Point> pts = {{100, 1, 0, false}, {300, 3, 1, false}, {300, 4, 2, false}};
  EXPECT_EQ(nearest_point(pts, 200, std::nullopt), 1u);  // a tie keeps the later point
  EXPECT_EQ(nearest_point(pts, 199, std::nullopt), 0u);
  EXPECT_EQ(nearest_point(pts, 0, std::nullopt), 0u);
  EXPECT_EQ(nearest_point(pts, 1'000'000, std::nullopt), 2u);
  EXPECT_EQ(nearest_point(pts, 300, 2), 2u);
  EXPECT_EQ(nearest_point(pts, 300, 0), 1u);
  EXPECT_EQ(nearest_point({}, 5, std::nullopt), std::nullopt);
}

TEST(Signals, RangeStats) {
  const SignalSeries s = series_of({{100'000, 1, 10, false},
                                    {200'000, 3, 11, false},
                                    {300'000, 8, 12, false},
                                    {700'000, 2, 13, false}});
  EXPECT_TRUE(range_stats(SignalSeries{}, 0, 0, std::nullopt, {}).is_null());
  json::Value r = range_stats(s, 150'000, 0, std::nullopt, {});
  EXPECT_EQ(*r.find("seq"), json::Value(11u));  // exactly between: the later point
  EXPECT_EQ(*r.find("stale"), json::Value(false));
  EXPECT_EQ(r.find("range"), nullptr);
  r = range_stats(s, 450'000, 0, std::nullopt, {});
  EXPECT_EQ(*r.find("seq"), json::Value(12u));
  EXPECT_EQ(*r.find("stale"), json::Value(true));  // 150 ms away
  const std::vector<Mark> marks = {range_mark(190'000, 195'000)};
  r = range_stats(s, 199'000, 0, std::nullopt, marks);
  EXPECT_EQ(*r.find("stale"), json::Value(false));
  r = range_stats(s, 190'000, 0, std::nullopt, marks);  // the mark lies between 190 and 200 ms
  EXPECT_EQ(*r.find("stale"), json::Value(true));
  r = range_stats(s, 300'000, 0, 100'000, {});
  const json::Value& range = *r.find("range");
  EXPECT_EQ(*range.find("min"), json::Value(1.0));
  EXPECT_EQ(*range.find("max"), json::Value(8.0));
  EXPECT_EQ(*range.find("mean"), json::Value(4.0));
  EXPECT_EQ(*range.find("delta"), json::Value(-7.0));
  r = range_stats(s, 400'000, 0, 600'000, {});  // no point inside the span
  EXPECT_EQ(r.find("range"), nullptr);
}

TEST(Signals, FrameSample) {
  const Db db = small_db();
  const formats::Log log = log_of({data_frame(1, 0x100, 0, {0x10, 0x27, 5, 0, 0, 0, 0, 0}),
                                   error_frame(1, 10), data_frame(1, 0x200, 20, {1, 9, 0, 0})});
  FrameView v;
  auto d = frame_sample(v, log, db, 0);
  ASSERT_TRUE(d);
  EXPECT_EQ(*d->find("values"), json::Value(json::Array{json::Value(10'000.0), json::Value(5.0)}));
  EXPECT_EQ(*d->find("active"), json::Value(json::Array{json::Value(true), json::Value(true)}));
  EXPECT_EQ(*d->find("name"), json::Value("Engine"));
  EXPECT_EQ(*d->find("frame")->find("us"), json::Value(0u));
  d = frame_sample(v, log, db, 1);
  ASSERT_TRUE(d);
  EXPECT_TRUE(d->find("values")->as_array().empty());
  EXPECT_TRUE(d->find("active")->as_array().empty());
  d = frame_sample(v, log, db, 2);
  ASSERT_TRUE(d);
  EXPECT_EQ(json::to_compact(*d->find("active")), "[true,false,true]");
  EXPECT_EQ(json::to_compact(*d->find("values")), "[1.0,null,9.0]");
  EXPECT_THAT(frame_sample(v, log, db, 3), FailsWith("找不到原始帧"));
}

}  // namespace
}  // namespace kv::workspace
