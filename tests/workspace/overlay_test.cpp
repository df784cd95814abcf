// The comparison of several logs: the opening's checks in their order, the summary, progress and
// cancel, reading windows (curves, ranges, the sample at the cursor) and the re-check of a sample
// before a jump.
#include "workspace/overlay.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "analysis_helpers.h"
#include "db/codec.h"
#include "db/dbc_reader.h"
#include "formats/asc.h"
#include "json/writer.h"
#include "support/case_name.h"
#include "support/fails_with.h"

namespace kv::workspace {
namespace {

using namespace analysis_test;
using kv::test::FailsWith;
using kv::test::Succeeds;
using ::testing::StartsWith;

// 0x100 is message 256 of the DBC text below, seen on channel 1; comparison requests trace this
// key unless a test sets another.
constexpr Key kEngine{1, 0x100, false};

// The only "{}" stands where Rpm's unit belongs and is filled in per channel. Sel is the
// multiplexer of message 512 (0x200), and Alpha is present only while Sel reads 0. Rpm is 16 bits,
// little-endian, with factor 1, so raw value and physical value are equal.
constexpr std::string_view kDbc =
    "BU_: N\n"
    "BO_ 256 Engine: 8 N\n"
    " SG_ Rpm : 0|16@1+ (1,0) [0|8000] \"{}\" N\n"
    "BO_ 512 Paged: 4 N\n"
    " SG_ Sel M : 0|8@1+ (1,0) [0|255] \"\" N\n"
    " SG_ Alpha m0 : 8|8@1+ (1,0) [0|255] \"\" N\n";

// Rpm on channel 1 in "rpm", on channel 2 in "1/min"; nothing on channel 3.
Db comparison_db() {
  auto text = [](std::string_view unit) {
    std::string t(kDbc);
    // The search must find the placeholder: with none left in the text, replace would throw on the
    // npos position.
    t.replace(t.find("{}"), 2, unit);
    return t;
  };
  Db db = dbc::read_dbc(text("rpm"), 1).value();
  Db two = dbc::read_dbc(text("1/min"), 2).value();
  // Channel 2's messages go behind channel 1's, so index 1 stays channel 1's Paged message, which
  // the multiplexing test removes by position.
  for (Message& m : two.messages) db.messages.push_back(std::move(m));
  return db;
}

Signal rpm_signal() {
  const Db db = comparison_db();
  // The signal is returned by value because the lookups point into db, which ends with this
  // function.
  return *codec::find_signal(*codec::find_message(db.messages, kEngine), "Rpm").value();
}

// Splits rpm into low byte and high byte to match Rpm's little-endian layout: 300 is 0x012C and
// becomes 2C 01. The six bytes after it are padding up to the message's eight.
Frame engine(uint64_t us, uint16_t rpm, uint16_t channel = 1) {
  return data_frame(
      channel, 0x100, us,
      {static_cast<uint8_t>(rpm & 0xFF), static_cast<uint8_t>(rpm >> 8), 0, 0, 0, 0, 0, 0});
}

// A ramp of `n` samples of Rpm every 10 ms from `start`.
formats::Log ramp_log(size_t n, uint64_t start = 10'000, uint16_t channel = 1) {
  std::vector<Frame> frames;
  // Sample k holds the value k, so time, value and frame number can be worked out from one
  // another: with the default start, frame 4 lies at 50'000 us and reads 4. The cast to 16 bits
  // would wrap above 65'535; the longest ramp here has 20'000 samples.
  for (size_t k = 0; k < n; ++k)
    frames.push_back(engine(start + k * 10'000, static_cast<uint16_t>(k), channel));
  return log_of(std::move(frames));
}

// A project log embedded as ASC text, with an optional stored view.
Source embedded(const formats::Log& log, json::Value view = {}) {
  // The path stays empty, so the text is the only place the frames can come from. Count and events
  // are copied from the same log to agree with that text.
  Source s;
  s.name = "log";
  s.asc = formats::log_to_text(log).value();
  s.count = log.frames.size();
  s.events = log.events;
  s.view = std::move(view);
  return s;
}

// With a path but no embedded text, this source can only be read from disk, and the read fails
// with an error that quotes the path.
Source missing_file() {
  Source s;
  s.name = "gone";
  s.path = "/nonexistent/kv-overlay-test/gone.asc";
  return s;
}

// An empty index names the current log; a number is a position in the project's list of logs. The
// opening expects the current log as the first source.
SourceRef current_ref() { return SourceRef{std::nullopt, 1}; }
SourceRef project_ref(uint64_t index, uint16_t channel = 1) { return SourceRef{index, channel}; }

// The trace is not temporary, so the database must know Rpm on every channel the sources name.
// Tests that need another token, key or selected frame change the returned request.
kv::Request request_of(std::vector<SourceRef> refs, std::string token = "tok") {
  kv::Request r;
  r.token = std::move(token);
  r.trace = Trace{kEngine, rpm_signal(), false};
  r.sources = std::move(refs);
  return r;
}

// ---- opening ----

struct OpenCase {
  // Rows are filled by position, so one that sets a field behind error must also spell out the
  // token, even where it equals the default.
  const char* what;
  std::vector<SourceRef> refs;
  std::string token = "tok";
  const char* error;  // the text the refusal begins with, or none: the comparison opens
  bool temporary = false;
  // Swaps the ramp for a current log that has a frame but no sample of the traced signal.
  bool empty_current = false;
  uint32_t id = 0x100;
};

// Project logs: 0 and 1 carry the ramp on channels 1 and 2, 2 is a missing file, 3 to 7 more
// ramps (for the nine-source request).
std::vector<Source> project_logs() {
  formats::Log both = ramp_log(30);
  // Binding the loop to the frames member keeps the whole temporary log alive while its frames are
  // moved out. Channel 2 begins at 15'000 us but is appended behind channel 1's last frame at
  // 300'000 us, so log 0 is not in time order.
  for (Frame& f : ramp_log(30, 15'000, 2).frames) formats::push_frame(both, std::move(f));
  std::vector<Source> logs{embedded(both), embedded(ramp_log(20)), missing_file()};
  // Fills positions 3 to 7, which makes eight logs. Positions 8 and 9 in the table below therefore
  // name no log.
  for (int k = 3; k < 8; ++k) logs.push_back(embedded(ramp_log(5)));
  return logs;
}

// The table below keeps c_str() pointers into this string, so it must be defined first, in this
// same file, and outlive the tests. The text allows the current log plus one to seven others, that
// is two to eight sources.
const std::string kSources = "请选择当前日志和另外 1–7 份日志";

// Several rows break two rules at once, and the expected text shows which check comes first. One
// source with an empty token gets the source count message, and log 0 named on channels 1 and 2 is
// a duplicate before its units are compared. Sources are then handled one by one: the missing file
// at position 2 is reported before channel 0 of the source behind it. An empty current log is
// refused only after the other sources have passed, so the removed log at position 9 wins over it.
const OpenCase kOpenCases[] = {
    {"one source before the token", {current_ref()}, "", kSources.c_str()},
    {"nine sources",
     {current_ref(), project_ref(0), project_ref(1), project_ref(3), project_ref(4), project_ref(5),
      project_ref(6), project_ref(7), project_ref(8)},
     "",
     kSources.c_str()},
    {"first names a project log", {project_ref(0), current_ref()}, "", kSources.c_str()},
    {"empty token", {current_ref(), project_ref(0)}, "", "缺少对比标识"},
    {"same project log on another channel",
     {current_ref(), project_ref(0, 1), project_ref(0, 2)},
     "tok",
     "不可重复选择日志"},
    {"current log named again", {current_ref(), current_ref()}, "tok", "不可重复选择日志"},
    {"channel 0", {current_ref(), project_ref(0, 0)}, "tok", "通道应在 1–256 之间"},
    {"channel 257 on the current log",
     {SourceRef{std::nullopt, 257}, project_ref(0)},
     "tok",
     "通道应在 1–256 之间"},
    {"identifier out of range",
     {current_ref(), project_ref(0)},
     "tok",
     "CAN ID 0x800 超出范围",
     false,
     false,
     0x800},
    {"no such signal on the channel",
     {current_ref(), project_ref(0, 3)},
     "tok",
     "CAN 3 缺少信号 Rpm，可改用原始字节"},
    {"another unit on the channel",
     {current_ref(), project_ref(0, 2)},
     "tok",
     "不同通道的信号单位不一致"},
    {"made-up signal needs no database", {current_ref(), project_ref(0, 3)}, "tok", nullptr, true},
    {"removed project log", {current_ref(), project_ref(9)}, "tok", "对比日志已移除"},
    {"current log without samples",
     {current_ref(), project_ref(0)},
     "tok",
     "当前日志没有可用样本，请检查 ID、信号或字节",
     false,
     true},
    {"a later refusal waits for the earlier logs",
     {current_ref(), project_ref(2), project_ref(0, 0)},
     "tok",
     "缺少日志 · /nonexistent/kv-overlay-test/gone.asc"},
    {"a refusal beats the empty current log",
     {current_ref(), project_ref(9)},
     "tok",
     "对比日志已移除",
     false,
     true},
    {"every source in order",
     {current_ref(), project_ref(1), project_ref(0, 2)},
     "tok",
     "不同通道的信号单位不一致"},
    {"eight sources",
     {current_ref(), project_ref(0), project_ref(1), project_ref(3), project_ref(4), project_ref(5),
      project_ref(6), project_ref(7)},
     "tok",
     nullptr},
};

class OverlayOpening : public ::testing::TestWithParam<OpenCase> {};

TEST_P(OverlayOpening, ChecksInRequestOrder) {
  const OpenCase& c = GetParam();
  // The lone 0x300 frame belongs to neither the trace nor the database, so this log has a frame
  // and still yields no sample.
  const formats::Log current =
      c.empty_current ? log_of({data_frame(1, 0x300, 5, {1})}) : ramp_log(40);
  kv::Request r = request_of(c.refs, c.token);
  r.trace.temporary = c.temporary;
  // Only the key's id changes, the signal stays Rpm. 0x800 is one above 0x7FF, the largest 11-bit
  // identifier.
  r.trace.key.id = c.id;
  const std::vector<Source> logs = project_logs();
  // A row without an error text must open; otherwise only the beginning of the message is
  // compared.
  EXPECT_THAT(open_overlay(current, logs, comparison_db(), r),
              c.error ? FailsWith(StartsWith(c.error)) : Succeeds());
}

INSTANTIATE_TEST_SUITE_P(Table, OverlayOpening, ::testing::ValuesIn(kOpenCases),
                         kv::test::NameFromWhat());

// A comparison asked for again after its last log left the project: the request still names the
// log, which the project's list (a view of the first logs of the old one, so that reading past its
// end reads that log instead of failing anyhow) no longer holds.
TEST(Overlay, RefreshedAfterItsLogWasRemovedTheIndexIsRefused) {
  const std::vector<Source> before{embedded(ramp_log(20)), embedded(ramp_log(10))};
  const kv::Request r = request_of({current_ref(), project_ref(0), project_ref(1)});
  ASSERT_THAT(open_overlay(ramp_log(40), before, comparison_db(), r), Succeeds());
  // One log is left, so index 1 equals the size of the list and is the first index out of range,
  // the value an off-by-one check would let through.
  const std::span<const Source> after = std::span(before).first(1);
  EXPECT_THAT(open_overlay(ramp_log(40), after, comparison_db(), r), FailsWith("对比日志已移除"));
}

TEST(Overlay, SummaryGivesEachSourcesSamplesAndAnchor) {
  formats::Log current = ramp_log(40);
  current.frames[3].set_original(std::nullopt);  // an untimed selected frame has no anchor
  json::Value view = json::Value::object();
  // A project log's selected frame comes from its stored view: frame 2 of the ramp that starts at
  // 500'000 us gives the anchor 520'000.
  view["seq"] = json::Value(2u);
  const std::vector<Source> logs{embedded(ramp_log(10, 500'000), view),
                                 embedded(log_of({data_frame(1, 0x300, 5, {1})}))};
  kv::Request r = request_of({current_ref(), project_ref(0), project_ref(1)});
  // The current log's selected frame comes from the request instead: frame 5 lies at 10'000 + 5 *
  // 10'000 = 60'000 us. The untimed frame 3 is no sample, which leaves 39 of 40, while the first
  // and last times stay 10'000 and 400'000. The log without samples still gets its entry, with
  // nulls, so entries keep matching sources by position.
  r.seq = 5;
  const Overlay o = open_overlay(current, logs, comparison_db(), r).value();
  EXPECT_EQ(json::to_compact(summarize_overlay(o)),
            R"([{"anchor":60000,"count":39,"first":10000,"last":400000},)"
            R"({"anchor":520000,"count":10,"first":500000,"last":590000},)"
            R"({"anchor":null,"count":0,"first":null,"last":null}])");
  ASSERT_EQ(o.sources.size(), 3u);
  EXPECT_EQ(o.sources[1].seq, 2u);
  // Frame 3 exists but has no time, so the opening succeeds without an anchor.
  r.seq = 3;
  EXPECT_TRUE(open_overlay(current, logs, comparison_db(), r).value().sources[0].anchor ==
              std::nullopt);
  // Frame 4000 lies past the 40 frames; a stale selection costs the anchor and is not an error.
  r.seq = 4000;
  EXPECT_TRUE(open_overlay(current, logs, comparison_db(), r).value().sources[0].anchor ==
              std::nullopt);
}

TEST(Overlay, ProgressNeverDecreasesAndEndsComplete) {
  // Logs long enough for the importer to report along the way.
  const std::vector<Source> logs{embedded(ramp_log(20'000)), embedded(ramp_log(9'000)),
                                 embedded(ramp_log(30))};
  std::vector<uint64_t> seen;
  formats::Progress progress = [&](uint64_t total, uint64_t done, std::span<const Frame>) {
    // Whole percentages make calls comparable even if their totals differ. Rounding down means 100
    // appears only once done has reached total.
    seen.push_back(done * 100 / total);
    return true;
  };
  const auto o = open_overlay(
      ramp_log(40), logs, comparison_db(),
      request_of({current_ref(), project_ref(0), project_ref(1), project_ref(2)}), progress);
  ASSERT_THAT(o, Succeeds());
  // Four sources take part, so more than four calls are needed to show reports from inside an
  // import as well.
  ASSERT_GT(seen.size(), 4u);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_EQ(seen.back(), 100u);
}

// The two moments at which a progress callback can stop an opening; the refusal must read the same
// for both.
struct CancelCase {
  const char* what;
  bool during_import;  // else once a source is complete
};

class OverlayCancel : public ::testing::TestWithParam<CancelCase> {};

TEST_P(OverlayCancel, EndsTheOpeningWithItsOwnText) {
  const std::vector<Source> logs{embedded(ramp_log(20'000))};
  const bool during = GetParam().during_import;
  formats::Progress progress = [&](uint64_t, uint64_t, std::span<const Frame> frames) {
    // Returning false cancels. Calls that carry frames come from a running import, calls without
    // frames mark a completed source. The first case lets the empty calls pass and stops at the
    // first with frames; the second does the reverse.
    return during ? frames.empty() : !frames.empty();
  };
  EXPECT_THAT(open_overlay(ramp_log(40), logs, comparison_db(),
                           request_of({current_ref(), project_ref(0)}), progress),
              FailsWith("已取消对比"));
}

INSTANTIATE_TEST_SUITE_P(Table, OverlayCancel,
                         ::testing::Values(CancelCase{"during an import", true},
                                           CancelCase{"after a source", false}),
                         kv::test::NameFromWhat());

TEST(Overlay, SortedSamplesOfAnOutOfOrderLogBreakAcrossMarkedRanges) {
  // In log order 300 comes first; sorted, a marked range lies between 200 and 300.
  formats::Log log =
      log_of({engine(300, 3), engine(100, 1), engine(200, 2)}, {range_mark(250, 260)});
  // Guards the premise: with the frames already in time order the test would prove nothing about
  // sorting.
  ASSERT_TRUE(log.out_of_order);
  const Overlay o = open_overlay(ramp_log(5), std::vector<Source>{embedded(log)}, comparison_db(),
                                 request_of({current_ref(), project_ref(0)}))
                        .value();
  const auto& p = o.sources[1].series.points;
  ASSERT_EQ(p.size(), 3u);
  EXPECT_EQ(p[2].us, 300u);
  // The flag sits on the later point of a broken stretch: 250 to 260 lies between 200 and 300, so
  // the point at 300 carries it, while the one at 200 follows 100 without a break.
  EXPECT_TRUE(p[2].gap);
  EXPECT_FALSE(p[1].gap);
  ASSERT_EQ(o.sources[1].gaps.size(), 1u);
  EXPECT_EQ(o.sources[1].gaps[0].end, 260);
}

// ---- reading ----

// One source: samples at 100, 200 (twice, frames 1 and 2) and 300; a marked range 240..260.
Overlay read_fixture(std::optional<uint64_t> seq = std::nullopt) {
  // Builds the comparison by hand, so the reading rules are tested without any import or database.
  OverlaySource s;
  s.seq = seq;
  // Each point is time, value, frame number and gap flag. The flag is false even at 300, so the
  // "gap":true expected for a cursor at 250 has to come from the marked ranges, not from the
  // point.
  s.series.points = {
      {100, 1.0, 0, false}, {200, 2.0, 1, false}, {200, 2.5, 2, false}, {300, 3.0, 3, false}};
  s.gaps = {range_mark(240, 260)};
  // Must follow the line above, since the lookup is built from the marks present at that moment.
  s.ranges = RangeMarks(s.gaps);
  Overlay o;
  o.token = "tok";
  o.sources.push_back(std::move(s));
  return o;
}

struct ReadCase {
  const char* what;
  // In order: start and end of the visible window, the cursor, an optional second cursor that asks
  // for range figures, and an optional focused frame.
  Window window;
  bool graph;
  const char* expected;  // the one source's reply object
  // Stands for the source's own selected frame, which decides among samples of equal time when the
  // window names no focus.
  std::optional<uint64_t> source_seq = std::nullopt;
};

// A cursor at 150 is 50 from both 100 and 200 and takes the later; at 210 it is 10 from 200 and 90
// from 300, and takes the last sample at 200. Outside the samples there is no hit. The cursors may
// come in either order: 150 and -50 cover the sample at 100. A range is partial when it touches a
// marked range or reaches beyond the samples, and is left out when it holds none. Points run one
// sample past the window's end: up to 150 gives 100 and 200.
const ReadCase kReadCases[] = {
    {"cursor between two samples takes the later",
     {0, 400, 150, {}, {}},
     false,
     R"({"hit":{"gap":false,"seq":1,"us":200,"value":2.0}})"},
    {"focus among samples at the cursor",
     {0, 400, 200, {}, 2},
     false,
     R"({"hit":{"gap":false,"seq":2,"us":200,"value":2.5}})"},
    {"the source's selected frame when no focus",
     {0, 400, 200, {}, {}},
     false,
     R"({"hit":{"gap":false,"seq":2,"us":200,"value":2.5}})",
     2},
    {"a tie keeps the later candidate",
     {0, 400, 250, {}, {}},
     false,
     R"({"hit":{"gap":true,"seq":3,"us":300,"value":3.0}})"},
    {"the nearer earlier sample",
     {0, 400, 210, {}, {}},
     false,
     R"({"hit":{"gap":false,"seq":2,"us":200,"value":2.5}})"},
    {"cursor before the first sample", {0, 400, 99, {}, {}}, false, "{}"},
    {"cursor after the last sample", {0, 400, 301, {}, {}}, false, "{}"},
    {"negative cursor", {-500, 400, -5, {}, {}}, false, "{}"},
    {"range over a marked range is partial",
     {0, 400, 150, 250, {}},
     false,
     R"({"hit":{"gap":false,"seq":1,"us":200,"value":2.0},)"
     R"("range":{"count":2,"max":2.5,"mean":2.25,"min":2.0,"partial":true}})"},
    {"range covered and clear",
     {0, 400, 100, 200, {}},
     false,
     R"({"hit":{"gap":false,"seq":0,"us":100,"value":1.0},)"
     R"("range":{"count":3,"max":2.5,"mean":1.8333333333333333,"min":1.0,"partial":false}})"},
    {"negative b starts before the samples",
     {0, 400, 150, -50, {}},
     false,
     R"({"hit":{"gap":false,"seq":1,"us":200,"value":2.0},)"
     R"("range":{"count":1,"max":1.0,"mean":1.0,"min":1.0,"partial":true}})"},
    {"range past the last sample",
     {0, 400, 300, 9000, {}},
     false,
     R"({"hit":{"gap":false,"seq":3,"us":300,"value":3.0},)"
     R"("range":{"count":1,"max":3.0,"mean":3.0,"min":3.0,"partial":true}})"},
    {"both cursors negative", {-500, 400, -5, -10, {}}, false, "{}"},
    {"no samples between the cursors",
     {0, 400, 120, 180, {}},
     false,
     R"({"hit":{"gap":false,"seq":0,"us":100,"value":1.0}})"},
    {"window before zero has empty points",
     {-100, -1, 150, {}, {}},
     true,
     R"({"hit":{"gap":false,"seq":1,"us":200,"value":2.0},"points":[]})"},
    {"points from the first sample on",
     {-100, 150, 400, {}, {}},
     true,
     R"({"points":[[100,1.0,0,false],[200,2.0,1,false]]})"},
};

class OverlayReading : public ::testing::TestWithParam<ReadCase> {};

TEST_P(OverlayReading, FollowsTheTieFocusGapAndPartialRules) {
  const ReadCase& c = GetParam();
  const Overlay o = read_fixture(c.source_seq);
  // Windows pair with sources by position, so the one-source fixture takes exactly one.
  const auto r = read_overlay(o, std::vector<Window>{c.window}, c.graph);
  ASSERT_THAT(r, Succeeds());
  EXPECT_EQ(json::to_compact(r->as_array().at(0)), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Table, OverlayReading, ::testing::ValuesIn(kReadCases),
                         kv::test::NameFromWhat());

// Two sources need two windows, and every window must be valid before anything is returned: a
// reversed one (10 to 9) fails the read in either position, with or without curves.
TEST(Overlay, AnyBadWindowFailsTheWholeRead) {
  Overlay o = read_fixture();
  o.sources.push_back(read_fixture().sources[0]);
  const Window good{0, 400, 150, {}, {}}, reversed{10, 9, 150, {}, {}};
  EXPECT_THAT(read_overlay(o, std::vector<Window>{good}, true), FailsWith("对比来源已变更"));
  EXPECT_THAT(read_overlay(o, std::vector<Window>{good, reversed}, true),
              FailsWith("时间窗口无效"));
  EXPECT_THAT(read_overlay(o, std::vector<Window>{reversed, good}, false),
              FailsWith("时间窗口无效"));
  EXPECT_EQ(json::to_compact(read_overlay(o, std::vector<Window>{good, good}, false).value()),
            R"([{"hit":{"gap":false,"seq":1,"us":200,"value":2.0}},)"
            R"({"hit":{"gap":false,"seq":1,"us":200,"value":2.0}}])");
}

// ---- the re-check before a jump ----

struct SampleCase {
  const char* what;
  // A plain function pointer is enough because the rows' lambdas capture nothing.
  void (*edit)(formats::Log&);  // applied to a fresh copy of project log 0
  // Counts project logs, not the comparison's sources: 0 is the log held in sources[1], behind the
  // current log.
  uint64_t index;
  uint64_t seq;
  const char* error;  // the refusal, or none: the sample reads 4.0 as before
};

// Frame 4 of the ramp lies at 50'000 us and reads 4, and each edit spoils one thing the sample
// depends on. A one-byte payload cannot hold the 16-bit Rpm, and three remaining frames leave no
// frame 4. The last three rows leave the log alone and ask for something the comparison does not
// hold: log 5, a log without samples, and frame 99.
const SampleCase kSampleCases[] = {
    {"the same log", [](formats::Log&) {}, 0, 4, nullptr},
    {"frame moved", [](formats::Log& l) { l.frames[4].us += 1; }, 0, 4, "日志已变化，请重新比较"},
    {"frame of another message", [](formats::Log& l) { l.frames[4].key.id = 0x101; }, 0, 4,
     "日志已变化，请重新比较"},
    {"error frame", [](formats::Log& l) { l.frames[4].error = true; }, 0, 4,
     "日志已变化，请重新比较"},
    {"untimed frame", [](formats::Log& l) { l.frames[4].set_original(std::nullopt); }, 0, 4,
     "日志已变化，请重新比较"},
    {"another value", [](formats::Log& l) { l.frames[4].data[0] = 9; }, 0, 4,
     "日志已变化，请重新比较"},
    {"payload too short to decode", [](formats::Log& l) { l.frames[4].data = Payload({4}); }, 0, 4,
     "日志已变化，请重新比较"},
    {"log shortened", [](formats::Log& l) { l.frames.resize(3); }, 0, 4, "日志已变化，请重新比较"},
    {"not a compared log", [](formats::Log&) {}, 5, 4, "来源已变更"},
    {"a log without the signal", [](formats::Log&) {}, 1, 0, "缺少对比信号"},
    {"not a sample", [](formats::Log&) {}, 0, 99, "对比样本不存在"},
};

class OverlayRecheck : public ::testing::TestWithParam<SampleCase> {};

TEST_P(OverlayRecheck, TheSampleMustStillDecodeFromTheSameFrame) {
  const SampleCase& c = GetParam();
  const formats::Log project = ramp_log(10);
  // The second log has no Rpm sample and the opening still succeeds, since only the current log is
  // refused for being empty.
  const std::vector<Source> logs{embedded(project),
                                 embedded(log_of({data_frame(1, 0x300, 5, {1})}))};
  const Db db = comparison_db();
  const Overlay o = open_overlay(ramp_log(5), logs, db,
                                 request_of({current_ref(), project_ref(0), project_ref(1)}))
                        .value();
  // The comparison was opened from the unedited log; only this copy, standing for the log as it is
  // at the jump, differs.
  formats::Log fresh = project;
  c.edit(fresh);
  const auto r = overlay_sample(o, c.index, c.seq, fresh, db);
  if (c.error) {
    EXPECT_THAT(r, FailsWith(c.error));
  } else {
    ASSERT_THAT(r, Succeeds());
    EXPECT_EQ(json::to_compact(json::Value(*r)), "4.0");
  }
}

INSTANTIATE_TEST_SUITE_P(Table, OverlayRecheck, ::testing::ValuesIn(kSampleCases),
                         kv::test::NameFromWhat());

// In these payloads byte 0 is the selector and byte 1 is Alpha, so {0, 8, 0, 0} reads 8 with
// Alpha's branch active.
TEST(Overlay, AMultiplexedSampleNeedsItsBranchActive) {
  const Db db = comparison_db();
  const Message& paged = *codec::find_message(db.messages, Key{1, 0x200, false});
  const Signal alpha = *codec::find_signal(paged, "Alpha").value();
  const formats::Log project =
      log_of({data_frame(1, 0x200, 100, {0, 7, 0, 0}), data_frame(1, 0x200, 200, {0, 8, 0, 0})});
  // The current log needs a sample of Alpha too, or the opening would be refused.
  const formats::Log current = log_of({data_frame(1, 0x200, 100, {0, 1, 0, 0})});
  kv::Request r = request_of({current_ref(), project_ref(0)});
  r.trace = Trace{Key{1, 0x200, false}, alpha, false};
  const Overlay o = open_overlay(current, std::vector<Source>{embedded(project)}, db, r).value();
  EXPECT_EQ(overlay_sample(o, 0, 1, project, db).value(), 8.0);
  formats::Log switched = project;
  // Byte 1 still holds 8, so time, key and raw value all match and only the selector can cause the
  // refusal.
  switched.frames[1].data[0] = 1;  // the selector now picks another branch
  EXPECT_THAT(overlay_sample(o, 0, 1, switched, db), FailsWith("日志已变化，请重新比较"));
  Db without = db;
  // Removes channel 1's Paged message. The trace still carries Alpha itself, but the message that
  // defines its selector is gone, so the sample is refused although the log is unchanged.
  without.messages.erase(without.messages.begin() + 1);
  EXPECT_THAT(overlay_sample(o, 0, 1, project, without), FailsWith("日志已变化，请重新比较"));
}

}  // namespace
}  // namespace kv::workspace
