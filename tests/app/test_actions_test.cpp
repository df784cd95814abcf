// The test actions through the request layer: runs exclusive across both kinds, cancelled from a
// second request thread and still stored, their progress events, the records' indices, saved
// reports opened again, and the evidence review restoring the user's slate.
#include "app/test_actions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "app_fixture.h"
#include "json/reader.h"
#include "sequence/report_files.h"
#include "support/scratch.h"

namespace kv::app {
namespace {

using namespace testing;

struct Event {
  std::string window;
  json::Value payload;
};

// Every "test-progress" event the App sends.
struct Events {
  std::mutex mutex;
  std::vector<Event> seen;

  explicit Events(App& app) {
    set_event_sink(app, [this](std::string_view e, std::string_view w, const json::Value& p) {
      if (e != "test-progress") return;
      std::lock_guard lock(mutex);
      seen.push_back({std::string(w), p});
    });
  }
  // Waits until an event with this index and no row came (at most 20 s).
  bool wait_for_start(uint64_t index) {
    for (int i = 0; i < 20000; ++i) {
      {
        std::lock_guard lock(mutex);
        for (const Event& e : seen) {
          const json::Value* idx = e.payload.find("index");
          const json::Value* row = e.payload.find("row");
          if (idx && idx->as_uint() == index && row && row->is_null()) return true;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
};

const char* kLongPlan =
    R"({"token":"long","channel":"vCAN 1","generation":0,"plan":{"name":"长","steps":[)"
    R"({"kind":"mark","text":"a"},{"kind":"delay","ms":600000},{"kind":"mark","text":"b"}]}})";
const char* kMotorCase =
    R"({"generation":0,"case":{"name":"m","config":{"target":1000,"step":100,"period":10,)"
    R"("timeout":100,"first":5,"mute":false,"interrupt":false},"deadline":50,"gap":false}})";
const char* kMarkPlan =
    R"({"channel":"vCAN 1","generation":0,"plan":{"name":"记","steps":[)"
    R"({"kind":"mark","text":"a"},{"kind":"check","signal":"","min":0,"max":0,"data":""},)"
    R"({"kind":"mark","text":"c"}]}})";

TEST(TestActions, PlanCancelledFromAnotherRequestIsStoredAndOtherRunsAreRefusedMeanwhile) {
  auto app = make_app();
  Events events(*app);
  Reply plan;
  std::thread runner([&] { plan = reply(*app, "run_plan", kLongPlan); });
  ASSERT_TRUE(events.wait_for_start(1));
  EXPECT_THAT(reply(*app, "test", kMotorCase), FailsWith("测试运行中"));
  EXPECT_THAT(reply(*app, "run_plan", kMarkPlan), FailsWith("测试运行中"));
  // A run refused before the flag leaves the running one's flag alone.
  EXPECT_THAT(reply(*app, "run_plan", R"({"channel":"vCAN 1","plan":{"name":"x","steps":[]}})"),
              FailsWith("已全停或通道已切换，请重新确认任务"));
  EXPECT_THAT(reply(*app, "open_plan", R"({"path":"x.json"})"), FailsWith("请退出回看或结束测试"));
  EXPECT_TRUE(app->testing.load());
  EXPECT_THAT(reply(*app, "cancel_test"), Succeeds());
  runner.join();
  ASSERT_THAT(plan, Succeeds());
  const json::Value r = kv::test::reply_tree(*plan);
  EXPECT_EQ(member(member(r, "run"), "cancelled"), json::Value(true));
  const json::Array& rows = member(member(r, "run"), "rows").as_array();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(member(rows[1], "status"), json::Value("cancel"));
  EXPECT_EQ(member(rows[2], "status"), json::Value("skip"));
  EXPECT_FALSE(app->testing.load());
  EXPECT_EQ(app->state.lock()->plans.size(), 1u);
  // The events go to the main window with the request's token: two per executed step, one for
  // the skipped one.
  std::lock_guard lock(events.mutex);
  EXPECT_EQ(events.seen.size(), 5u);
  for (const Event& e : events.seen) {
    EXPECT_EQ(e.window, "main");
    EXPECT_EQ(member(e.payload, "token"), json::Value("long"));
  }
}

TEST(TestActions, MotorCaseCancelledFromAnotherRequestIsStored) {
  auto app = make_app();
  Events events(*app);
  Reply run;
  std::thread runner([&] { run = reply(*app, "test", kMotorCase); });
  ASSERT_TRUE(events.wait_for_start(2));
  EXPECT_THAT(reply(*app, "cancel_test"), Succeeds());
  runner.join();
  ASSERT_THAT(run, Succeeds());
  const json::Value r = kv::test::reply_tree(*run);
  EXPECT_EQ(member(member(r, "outcome"), "cancelled"), json::Value(true));
  EXPECT_EQ(member(member(r, "outcome"), "summary"), json::Value("已取消"));
  EXPECT_EQ(member(r, "index"), json::Value(0u));
  EXPECT_FALSE(app->testing.load());
  std::lock_guard lock(events.mutex);
  for (const Event& e : events.seen) EXPECT_TRUE(member(e.payload, "token").is_null());
}

TEST(TestActions, EveryExitClearsTheTestingFlag) {
  auto app = make_app();
  const char* bad_case =
      R"({"generation":0,"case":{"name":"m","config":{"target":1000,"step":100,"period":10,)"
      R"("timeout":100,"first":5,"mute":false,"interrupt":false},"deadline":0,"gap":false}})";
  EXPECT_THAT(reply(*app, "test", bad_case), FailsWith("限时需在 1–300 ms"));
  EXPECT_FALSE(app->testing.load());
  EXPECT_THAT(reply(*app, "run_plan",
                    R"({"channel":"vCAN 1","generation":0,"plan":{"name":" ","steps":[]}})"),
              FailsWith("请输入用例名称和 1–256 个步骤"));
  EXPECT_FALSE(app->testing.load());
  EXPECT_TRUE(app->state.lock()->plans.empty());
  EXPECT_TRUE(app->state.lock()->cases.empty());
}

TEST(TestActions, RecordsAreNumberedPerKindAndSavedReportsOpenAsEqualRecords) {
  auto app = make_app();
  const kv::test::ScratchDir scratch;
  EXPECT_EQ(member(ok(*app, "test", kMotorCase), "index"), json::Value(0u));
  EXPECT_EQ(member(ok(*app, "test", kMotorCase), "index"), json::Value(1u));
  const json::Value plan = ok(*app, "run_plan", kMarkPlan);
  EXPECT_EQ(member(plan, "index"), json::Value(0u));
  EXPECT_TRUE(member(plan, "t0").is_null());
  EXPECT_EQ(member(plan, "evidence").as_array().size(), 3u);

  const std::string plan_path = scratch.path("plan.json");
  const std::string motor_path = scratch.path("motor.json");
  ok(*app, "save_plan", R"({"path":)" + json_quoted(plan_path) + "}");
  ok(*app, "report", R"({"index":1,"path":)" + json_quoted(motor_path) + "}");
  const json::Value reopened = ok(*app, "open_plan", R"({"path":)" + json_quoted(plan_path) + "}");
  EXPECT_EQ(member(reopened, "index"), json::Value(1u));
  EXPECT_EQ(member(reopened, "imported"), json::Value(true));
  EXPECT_EQ(member(reopened, "run"), member(plan, "run"));
  const json::Value motor = ok(*app, "open_report", R"({"path":)" + json_quoted(motor_path) + "}");
  EXPECT_EQ(member(motor, "index"), json::Value(2u));
  {
    auto st = app->state.lock();
    EXPECT_EQ(st->plans[1].run, st->plans[0].run);
    EXPECT_EQ(st->plans[1].log.frames, st->plans[0].log.frames);
    EXPECT_EQ(st->plans[1].log.events, st->plans[0].log.events);
    EXPECT_EQ(st->cases[2].outcome, st->cases[1].outcome);
  }
  EXPECT_THAT(reply(*app, "save_plan", R"({"index":5,"path":"x.json"})"),
              FailsWith("测试记录不存在"));
  EXPECT_THAT(reply(*app, "save_plan", R"({"index":0})"), FailsWith("未选择文件"));
}

// A saved motor report, and the same text edited and written beside it.
struct SavedReport {
  std::unique_ptr<App> app = make_app();
  kv::test::ScratchDir scratch;
  std::string text;

  SavedReport() {
    ok(*app, "test", kMotorCase);
    const std::string path = scratch.path("motor.json");
    ok(*app, "report", R"({"index":0,"path":)" + json_quoted(path) + "}");
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    text = ss.str();
  }
  // `members` put in front of the report's own, and `in_result` in front of the result's.
  std::string edited(std::string_view members, std::string_view in_result = "") const {
    std::string t = text;
    const size_t result = t.find("\"result\": {");
    EXPECT_NE(result, std::string::npos);
    t.insert(result + 11, in_result);
    t.insert(1, members);
    return t;
  }
  std::string write(const std::string& t) const { return scratch.write("edited.json", t); }
  Reply open(const std::string& t) const {
    return reply(*app, "open_report", R"({"path":)" + json_quoted(write(t)) + "}");
  }
};

std::string repeated(std::string_view item, size_t n) {
  std::string s;
  s.reserve(item.size() * n);
  for (size_t i = 0; i < n; ++i) s += item;
  return s;
}

TEST(TestActions, AReportWithLargeMembersTheCheckNeverReadsOpensAsTheSameCase) {
  const SavedReport r;
  const std::string junk = "[" + repeated(R"({"a":[0,1.5,"x"]},)", 200'000) + "null]";
  ASSERT_THAT(r.open(r.edited("\"junk\":" + junk + ",", "\"extra\":" + junk + ",")), Succeeds());
  auto st = r.app->state.lock();
  ASSERT_EQ(st->cases.size(), 2u);
  EXPECT_EQ(st->cases[1].outcome, st->cases[0].outcome);
  EXPECT_EQ(st->cases[1].workspace.log.frames, st->cases[0].workspace.log.frames);
}

// What a member the check never reads holds is still read as the whole document is: each fault
// is the reader's, at its place.
TEST(TestActions, AReportsUnreadMembersFailAsTheWholeDocumentFails) {
  const SavedReport r;
  for (const std::string& junk :
       {std::string("[1,]"), std::string("1e400"), std::string("\"\xFF\""),
        std::string("\"\\uDC00\""), std::string(200, '[') + std::string(200, ']')}) {
    const std::string edited = r.edited("\"junk\":" + junk + ",");
    auto whole = json::parse_file(r.write(edited));
    ASSERT_FALSE(whole) << junk;
    EXPECT_THAT(r.open(edited), FailsWith(whole.error().joined())) << junk;
  }
  EXPECT_EQ(r.app->state.lock()->cases.size(), 1u);
}

// The bound holds for the bytes read, unknown members included: a file of exactly 64 MiB opens,
// one byte more is refused.
TEST(TestActions, AReportsSizeBoundCountsEveryByteRead) {
  const SavedReport r;
  const size_t frame = r.edited("\"junk\":\"\",").size();
  const std::string exact =
      r.edited("\"junk\":\"" + std::string(sequence::kReportLimit - frame, ' ') + "\",");
  ASSERT_EQ(exact.size(), sequence::kReportLimit);
  EXPECT_THAT(r.open(exact), Succeeds());
  EXPECT_THAT(r.open(r.edited("\"junk\":\"" + std::string(sequence::kReportLimit - frame + 1, ' ') +
                              "\",")),
              FailsWith("报告超过 64 MiB"));
  EXPECT_EQ(r.app->state.lock()->cases.size(), 2u);
}

TEST(TestActions, SuitesKeepTheirCasesAndARefusedSaveLeavesNoFile) {
  auto app = make_app();
  const kv::test::ScratchDir scratch;
  ok(*app, "run_plan", kMarkPlan);
  ok(*app, "run_plan", kMarkPlan);
  const std::string json_path = scratch.path("suite.json");
  ok(*app, "save_suite",
     R"({"kind":"plan","planned":3,"indices":[1,0],"path":)" + json_quoted(json_path) + "}");
  const json::Value opened = ok(*app, "open_suite", R"({"path":)" + json_quoted(json_path) + "}");
  EXPECT_EQ(member(opened, "kind"), json::Value("plan"));
  EXPECT_EQ(member(opened, "planned"), json::Value(3u));
  ASSERT_EQ(member(opened, "records").as_array().size(), 2u);
  EXPECT_EQ(member(member(opened, "records").as_array()[0], "index"), json::Value(2u));
  const std::string bad = scratch.path("bad.json");
  for (const char* indices : {"[0,0]", "[]", "[5]"})
    EXPECT_FALSE(reply(*app, "save_suite",
                       std::string(R"({"kind":"plan","indices":)") + indices + R"(,"path":)" +
                           json_quoted(bad) + "}"));
  EXPECT_FALSE(std::filesystem::exists(bad));
}

TEST(TestActions, ReviewAndBackRestoreTheSlateWithTheUiSentAlong) {
  auto app = make_app();
  ok(*app, "test", kMotorCase);
  ok(*app, "run_plan", kMarkPlan);
  const json::Value before = ok(*app, "init");
  const json::Value review = ok(*app, "review", R"({"index":0,"response":true,"ui":{"x":1}})");
  EXPECT_EQ(member(review, "review"), json::Value(true));
  EXPECT_EQ(member(review, "title"), json::Value("测试证据"));
  EXPECT_EQ(member(member(review, "ui"), "b"), json::Value(50000u));
  EXPECT_THAT(reply(*app, "review_plan", R"({"index":0})"), FailsWith("回看只读，请先返回工程"));
  EXPECT_THAT(reply(*app, "test", kMotorCase), FailsWith("请退出证据回看并断开设备"));
  json::Value back = ok(*app, "back");
  EXPECT_EQ(member(back, "ui"), json::Value(json::Object{{"x", json::Value(1u)}}));
  json::Value expected = before;
  expected.as_object()["ui"] = json::Object{{"x", json::Value(1u)}};
  EXPECT_EQ(back, expected);
  // A row with no frame of its own and a run with no request: nothing to focus.
  EXPECT_THAT(reply(*app, "review_plan", R"({"index":0,"row":1})"), FailsWith("此步骤无关联帧"));
  EXPECT_THAT(reply(*app, "review_plan", R"({"index":0,"row":3})"), FailsWith("步骤不存在"));
  set_mode(*app, Mode::Virtual);
  EXPECT_THAT(reply(*app, "review", R"({"index":0})"), FailsWith("请先断开通道和结束测试"));
  set_mode(*app, Mode::Offline);
  connect_bench_channel(*app);
  EXPECT_THAT(reply(*app, "review", R"({"index":0})"), FailsWith("进入证据回看前请先断开台架"));
}

}  // namespace
}  // namespace kv::app
