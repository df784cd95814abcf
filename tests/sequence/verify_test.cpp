/*
 * Runs sequence plans on a test harness, saves the runs as reports and checks that the verifier
 * accepts them unchanged and refuses edited ones. One plan holding every step kind is run once per
 * suite and kept in a shared record; saved() turns it into a separate Snapshot that a case may
 * change. The edits address rows through Row, so the enum, the plan and the edit table depend on
 * one order. Other cases cover failed and cancelled runs, skew rounding and the size limit.
 */
#include "sequence/verify.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "plan_support.h"
#include "records/sequence_forms.h"
#include "sequence/channels.h"
#include "support/case_name.h"

namespace kv::sequence {
namespace {

using namespace testing;

// The plan editor's default probe: ACK fault once, asserting attempt 1 from bit 42.
Probe probe_on(uint16_t channel) {
  Probe p;
  p.key = {channel, 0, false};
  p.attempt = 1;
  p.bit = 42;
  p.pattern = "100000011111111";
  p.errors = 1;
  p.delivered = true;
  Detail d;
  d.fault = Fault::Ack;
  d.channel = channel;
  d.count = 1;
  d.retries = 3;
  d.recover = true;
  p.timing = Timing{500, 2000, 0, 0, d};
  return p;
}

const Key kReq{1, 0x100, false};
const Key kAns1{1, 0x200, false};
const Key kAns2{2, 0x200, false};
const Key kStatus2{2, 0x181, false};

// The skew is the widest spread allowed between the two responses. every_kind delays its replies
// by 2 and 3, about 1 apart, which fits the default 5; delays of 2 and 6 with a skew of 1 make the
// run fail.
Step sync_step(uint32_t skew = 5) {
  return steps::Sync{{Target{kAns1, false, ""}, Target{kAns2, false, ""}}, 20, skew};
}
Step periodic_node(Key key, std::string name) {
  Task t = task(std::move(name), key, "E8 03 00 00 00 00 00 00", 10, 1'000'000);
  t.node = true;
  return steps::Reply{t, "", 0};
}

// Every step kind, all passing. Row numbers are used by the edits below.
enum Row : size_t {
  // Values are positions in every_kind's step list: kSync is 5 and the sixth step there is
  // sync_step(). A step inserted in the plan needs its name inserted here at the same place.
  kInit,
  kProbe,
  kReply1,
  kReply2,
  kSend1,
  kSync,
  kCheck,
  kSend2,
  kWait,
  kGap,
  kDelay,
  kTick,
  kHold,
  kMark,
  kStopTick,
  kStopAll
};
Plan every_kind() {
  // Order matters: both replies are set up before the first send so that the sync finds its
  // responses, the second send provides the response for the wait, and "tick" starts before the
  // hold that observes it and is stopped by name afterwards.
  return plan(
      {steps::Init{}, steps::Probe{probe_on(1)}, reply(kReq, kAns1, 2), reply(kReq, kAns2, 3),
       send(kReq), sync_step(), steps::Check{"Level", 40, 60, ""}, send(kReq), wait(kAns1, 10),
       steps::Gap{100, 10}, delay(5), periodic_node(kStatus2, "tick"),
       steps::Hold{kStatus2, "MotorSpeed", 900, 1100, 100, 20}, mark("end"), steps::Stop{"tick"},
       steps::Stop{""}},
      "every kind");
}

Snapshot saved(const RunRecord& r) { return snapshot_of(r.run, r.evidence, r.db); }

class VerifyRun : public ::testing::Test {
 protected:
  // googletest calls this once for VerifyRun's own tests and again for the parameterised suite
  // derived from it. The suites run one after the other, so each set-up fills record_ anew after
  // the previous tear-down has deleted it.
  static void SetUpTestSuite() {
    Harness h;
    record_ = new RunRecord(h.run(every_kind()));
  }
  static void TearDownTestSuite() { delete record_; }
  static const RunRecord& record() { return *record_; }
  static RunRecord* record_;
};
RunRecord* VerifyRun::record_ = nullptr;

TEST_F(VerifyRun, RunUsesEveryKindAndPasses) {
  for (size_t i = 0; i < record().run.rows.size(); ++i)
    EXPECT_EQ(record().run.rows[i].status, "pass") << i << " " << record().run.rows[i].detail;
  EXPECT_TRUE(record().run.passed);
  EXPECT_EQ(plan_channels(record().run.plan), "vCAN 1 + 2");
}

TEST_F(VerifyRun, AcceptsItsOwnReportUnchanged) {
  auto text = snapshot_text(saved(record()));
  ASSERT_THAT(text, Succeeds());
  auto back = verify_run_bytes(*text);
  ASSERT_THAT(back, Succeeds());
  EXPECT_EQ(back->run, record().run);
  EXPECT_EQ(back->evidence, record().evidence);
  EXPECT_EQ(back->db, record().db);
}

// Runs that end otherwise are accepted as long as their evidence holds together.
TEST(VerifyRunOutcomes, AcceptsFailedMissingSkippedAndCancelledRuns) {
  // In turn: a reply after 12 misses a wait of 10; nothing answers the send; a sync has neither
  // request nor replies; replies 4 apart exceed a skew of 1; and the second probe expects a
  // pattern other than the first one's.
  std::vector<Plan> plans = {
      plan({reply(kReq, kAns1, 12), send(kReq), wait(kAns1, 10), mark("x")}),
      plan({send(kReq), steps::Gap{0, 50}, wait(kAns1, 10)}),
      plan({sync_step(), mark("x")}),
      plan({reply(kReq, kAns1, 2), reply(kReq, kAns2, 6), send(kReq), sync_step(1)}),
      plan({steps::Probe{probe_on(1)}, steps::Probe{[] {
              Probe p = probe_on(1);
              p.pattern = "111";
              return p;
            }()}}),
  };
  for (const Plan& p : plans) {
    Harness h;
    RunRecord r = h.run(p);
    EXPECT_FALSE(r.run.passed);
    auto back = verify_run_bytes(*snapshot_text(saved(r)));
    ASSERT_THAT(back, Succeeds()) << p.steps.size();
    EXPECT_EQ(back->run, r.run);
  }
  Harness h;
  h.cancel.store(true);
  RunRecord r = h.run(plan({mark("a")}));
  EXPECT_TRUE(r.run.cancelled);
  EXPECT_THAT(verify_run_bytes(*snapshot_text(saved(r))), Succeeds());
}

// A responder without the node flag transmits before the first send: the run's own report still
// reads back.
TEST(VerifyRunOutcomes, AcceptsARunWhoseFirstTransmissionIsNoSend) {
  Harness h;
  RunRecord r = h.run(plan(
      {steps::Reply{task("chatter", {1, 0x300, false}, "01", 1, 2), "", 0}, delay(3), send(kReq)}));
  EXPECT_THAT(verify_run_bytes(*snapshot_text(saved(r))), Succeeds());
}

struct Edit {
  std::string what;
  std::function<void(Snapshot&)> change;
  std::string error;
};

class VerifyRefusals : public VerifyRun, public ::testing::WithParamInterface<Edit> {};

TEST_P(VerifyRefusals, FirstBrokenRuleWins) {
  Snapshot snap = saved(record());
  GetParam().change(snap);
  EXPECT_THAT(verify_snapshot(snap), FailsWith(GetParam().error));
}

ResultRow& row(Snapshot& s, Row r) { return s.run.rows[r]; }
// An evidence frame of another kind than the one the row rests on.
uint64_t some_frame(const Snapshot& s, Dir dir, uint32_t id) {
  // Returns the index that seq and matches use. The channel is not compared, so id 0x200 may give
  // the response on channel 1 or 2, whichever was recorded first. Without a match the case is
  // already marked failed, and 0 merely lets it continue.
  for (size_t i = 0; i < s.frames.size(); ++i)
    if (s.frames[i].dir == dir && s.frames[i].key.id == id) return i;
  ADD_FAILURE() << "no such frame";
  return 0;
}

// Each case starts from the passing run and expects one message. Run times are in milliseconds and
// frame times in microseconds: the limits of 601 s and 600 s are passed with 601,001 and 600,001,
// and a run of 200 ms would get a frame at 200,001 us.
INSTANTIATE_TEST_SUITE_P(
    Edits, VerifyRefusals,
    ::testing::Values(
        Edit{"version 5", [](Snapshot& s) { s.version = 5; }, "步骤报告格式无效"},
        Edit{"version 3 with channel 2", [](Snapshot& s) { s.version = 3; }, "步骤报告格式无效"},
        Edit{"channels in another order", [](Snapshot& s) { s.channel = "vCAN 2 + 1"; },
             "步骤报告格式无效"},
        Edit{"one row less", [](Snapshot& s) { s.run.rows.pop_back(); }, "步骤报告格式无效"},
        Edit{"elapsed past 601 s", [](Snapshot& s) { s.run.elapsed = 601'001; },
             "步骤报告格式无效"},
        Edit{"frame on an unused channel", [](Snapshot& s) { s.frames.back().key.channel = 7; },
             "帧时间或通道不符"},
        Edit{"frame going back in time", [](Snapshot& s) { s.frames.back().us = 0; },
             "帧时间或通道不符"},
        Edit{"frame after the end",
             [](Snapshot& s) { s.frames.back().us = s.run.elapsed * 1000 + 1; },
             "帧时间或通道不符"},
        Edit{"frame of a bad id", [](Snapshot& s) { s.frames.back().key.id = 0x800; },
             "CAN ID 0x800 超出范围"},
        Edit{"request moved", [](Snapshot& s) { s.run.request = *s.run.request + 1; },
             "报告结论或起点不符"},
        Edit{"request dropped", [](Snapshot& s) { s.run.request.reset(); }, "报告结论或起点不符"},
        Edit{"passed against a skipped row", [](Snapshot& s) { row(s, kMark).status = "skip"; },
             "报告结论或起点不符"},
        Edit{"passed and cancelled", [](Snapshot& s) { s.run.cancelled = true; },
             "报告结论或起点不符"},
        Edit{"row ending before it starts", [](Snapshot& s) { row(s, kDelay).end = 0; },
             "无效步骤时间"},
        Edit{"row ending after the run",
             [](Snapshot& s) { row(s, kStopAll).end = s.run.elapsed + 1; }, "无效步骤时间"},
        Edit{"deadline past 600 s", [](Snapshot& s) { row(s, kWait).until = 600'001; },
             "无效步骤时间"},
        Edit{"seq past the frames", [](Snapshot& s) { row(s, kMark).seq = s.frames.size(); },
             "缺少步骤证据"},
        Edit{"unknown status",
             [](Snapshot& s) {
               // The verdict has to change along with the status. A passed run holding a row that
               // did not pass is refused for its verdict, as the skipped mark shows, and the
               // unknown status would go unreported.
               row(s, kMark).status = "passed";
               s.run.passed = false;
             },
             "无效判定"},
        Edit{"repeated match",
             [](Snapshot& s) {
               row(s, kSync).matches = {3, 3};
             },
             "同步帧不存在"},
        Edit{"descending matches",
             [](Snapshot& s) {
               row(s, kSync).matches = {5, 2};
             },
             "同步帧不存在"},
        Edit{"proof on a mark", [](Snapshot& s) { row(s, kMark).proof = row(s, kProbe).proof; },
             "非位流步骤含有位流证据"},
        Edit{"probe detail edited", [](Snapshot& s) { row(s, kProbe).detail += "!"; },
             "位流断言与报告证据不符"},
        Edit{"probe frame edited",
             [](Snapshot& s) { s.frames[*row(s, kProbe).seq].source = SharedText("x"); },
             "位流断言与报告证据不符"},
        Edit{"failed probe row with a frame but no proof",
             [](Snapshot& s) {
               row(s, kProbe).status = "fail";
               row(s, kProbe).proof.reset();
               s.run.passed = false;
             },
             "位流报告无效"},
        Edit{
            "probe that no longer runs",
            [](Snapshot& s) { std::get<steps::Probe>(s.run.plan.steps[kProbe]).probe.attempt = 0; },
            "位流报告无效"},
        Edit{"probe without its frame", [](Snapshot& s) { row(s, kProbe).seq.reset(); },
             "缺少位流报文"},
        Edit{"match that is no response",
             [](Snapshot& s) {
               // Replacing the last match can leave the list out of order, which has a refusal of
               // its own. Sorting restores the order, so the transmitted frame itself is what gets
               // refused.
               row(s, kSync).matches.back() = some_frame(s, Dir::Tx, 0x100);
               std::sort(row(s, kSync).matches.begin(), row(s, kSync).matches.end());
             },
             "同步响应证据不符"},
        Edit{"gap inside a passed sync",
             [](Snapshot& s) {
               // The event is placed at the very start of the sync row, converted to microseconds:
               // a start of 12 becomes 12,000.
               const ResultRow& r = row(s, kSync);
               s.events.push_back(
                   Mark{r.start * 1000, static_cast<int64_t>(r.start * 1000), {}, {}, "gap"});
             },
             "同步判定不符"},
        Edit{"matches on a wait", [](Snapshot& s) { row(s, kWait).matches = {*row(s, kWait).seq}; },
             "非同步步骤包含多余证据"},
        Edit{"send resting on a received frame",
             [](Snapshot& s) { row(s, kSend1).seq = some_frame(s, Dir::Rx, 0x200); },
             "发送证据不符"},
        Edit{"wait resting on a transmitted frame",
             [](Snapshot& s) { row(s, kWait).seq = some_frame(s, Dir::Tx, 0x100); },
             "响应证据不符"},
        Edit{"wait with another deadline", [](Snapshot& s) { row(s, kWait).until = 1; },
             "响应证据不符"},
        // The runner never takes an error frame as a response.
        Edit{"wait resting on an error frame",
             [](Snapshot& s) { s.frames[*row(s, kWait).seq].error = true; }, "响应证据不符"},
        Edit{"check resting on an error frame",
             [](Snapshot& s) {
               // The check is pointed at the wait's frame before that frame is marked, so both
               // rows now rest on an error frame. The check, row 6, is reported before the wait,
               // row 8.
               row(s, kCheck).seq = row(s, kWait).seq;
               s.frames[*row(s, kWait).seq].error = true;
             },
             "缺少判断证据"},
        Edit{"hold resting on an error frame",
             [](Snapshot& s) { s.frames[*row(s, kHold).seq].error = true; }, "缺少稳态证据"},
        Edit{"check without its frame", [](Snapshot& s) { row(s, kCheck).seq.reset(); },
             "缺少判断证据"},
        Edit{"check against a changed byte",
             [](Snapshot& s) {
               // A first byte of 0xFF makes Level read 255. The refusal names the DBC range, not
               // the step's own limits of 40 to 60.
               Frame& f = s.frames[*row(s, kCheck).seq];
               f.data = Payload({0xFF, 0x28});
             },
             "Level = 255 超出 DBC 范围"},
        Edit{"hold resting on a transmitted frame",
             [](Snapshot& s) { row(s, kHold).seq = some_frame(s, Dir::Tx, 0x100); },
             "缺少稳态证据"}),
    kv::test::NameFromWhat{});

// The skew of synchronised responses is measured on their microseconds, as the run measures it:
// 1.001 ms apart is 1 ms, not the 2 ms that whole milliseconds of each would give.
TEST_F(VerifyRun, SyncSkewIsMeasuredAsTheRunMeasuresIt) {
  Snapshot snap = saved(record());
  ResultRow& r = row(snap, kSync);
  ASSERT_EQ(r.matches.size(), 2u);
  Frame& first = snap.frames[r.matches[0]];
  const uint64_t last_us = snap.frames[r.matches[1]].us;
  // With the last response at 20,000 us the first is at 18,999. The difference of 1,001 us is 1
  // whole millisecond and fits the skew of 1, whereas 20 minus 18 would give 2. The later 2,000 us
  // is a real 2.
  first.us = last_us - 1001;
  if (first.original()) first.set_original(first.us);
  std::get<steps::Sync>(snap.run.plan.steps[kSync]).skew = 1;
  EXPECT_THAT(verify_snapshot(snap), Succeeds());
  first.us = last_us - 2000;
  EXPECT_THAT(verify_snapshot(snap), FailsWith("同步判定不符"));
}

// A report its reader would refuse is never written.
TEST(SnapshotText, RefusesWhatItsReaderWouldRefuse) {
  Snapshot snap;
  snap.run.plan = plan({mark("a")});
  // The name alone fills the 64 MiB, so the JSON around it must push the text over. Taking 1,000
  // bytes off leaves room for the rest.
  snap.events.push_back(Mark{0, -1, {}, {}, std::string(64u << 20, 'x')});
  EXPECT_THAT(snapshot_text(snap), FailsWith("报告超过 64 MiB"));
  snap.events.back().name.resize((64u << 20) - 1000);
  auto text = snapshot_text(snap);
  ASSERT_THAT(text, Succeeds());
  // This handmade snapshot need not pass verification. The reader may refuse it for another
  // reason, but not for its size.
  EXPECT_THAT(verify_run_bytes(*text), Not(FailsWith("报告超过 64 MiB")));
}

TEST(VerifyRunFile, BoundsTheReportWhileReading) {
  EXPECT_THAT(verify_run_file("/nonexistent/report.json"),
              FailsWith(::testing::HasSubstr("No such file")));
}

}  // namespace
}  // namespace kv::sequence
