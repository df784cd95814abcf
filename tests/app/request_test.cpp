// The request entry over a real App: boot, the error texts, and the lifetime of the workers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "app/replies.h"
#include "app_fixture.h"
#include "engine/capture_thread.h"
#include "json/reader.h"
#include "json/writer.h"
#include "support/case_name.h"
#include "support/scratch.h"

namespace kv::app {
namespace {

using namespace kv::app::testing;

const char* const kFlags[] = {"smoke", "benchSmoke", "verifyPcan", "verifyListen", "bench"};

// Each test runs inside its own working directory, so "million.asc" is under its control.
using Boot = kv::test::InScratchTest;

TEST_F(Boot, AnswersTheWorkspaceReplyWithFiveFlagsInSortedPosition) {
  std::ofstream("million.asc") << "date\n";
  auto app = make_app({}, {{"KELVORAN_VERIFY_PCAN", "listen-500k"}});
  auto r = answer_request(*app, "boot", json::Value::object());
  ASSERT_TRUE(r);
  std::vector<std::string> keys;
  for (const auto& [k, v] : r->as_object()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"assets", "bench", "benchSmoke", "db", "meta",
                                            "missing", "review", "smoke", "title", "ui",
                                            "verifyListen", "verifyPcan"}));
  for (const char* f : kFlags) EXPECT_FALSE(r->find(f)->as_bool()) << f;
  // Equal to init's reply plus the flags.
  auto init = answer_request(*app, "init", json::Value::object());
  json::Value without = *r;
  for (const char* f : kFlags) without.as_object().erase(f);
  EXPECT_EQ(without, *init);
}

struct FlagCase {
  const char* what;
  std::vector<std::string> args;
  std::optional<std::string> verify;  // KELVORAN_VERIFY_PCAN
  bool million_file, million_dir;
  bool smoke, bench_smoke, verify_pcan, verify_listen, bench;
};

class BootFlags : public kv::test::InScratchTest, public ::testing::WithParamInterface<FlagCase> {};

TEST_P(BootFlags, FollowTheCommandLineAndInSmokeModeTheEnvironment) {
  const FlagCase& c = GetParam();
  if (c.million_file) std::ofstream("million.asc") << "x";
  if (c.million_dir) std::filesystem::create_directory("million.asc");
  std::map<std::string, std::string> env;
  if (c.verify) env["KELVORAN_VERIFY_PCAN"] = *c.verify;
  auto app = make_app(c.args, env);
  auto r = answer_request(*app, "boot", json::Value::object());
  ASSERT_TRUE(r) << c.what;
  EXPECT_EQ(r->find("smoke")->as_bool(), c.smoke) << c.what;
  EXPECT_EQ(r->find("benchSmoke")->as_bool(), c.bench_smoke) << c.what;
  EXPECT_EQ(r->find("verifyPcan")->as_bool(), c.verify_pcan) << c.what;
  EXPECT_EQ(r->find("verifyListen")->as_bool(), c.verify_listen) << c.what;
  EXPECT_EQ(r->find("bench")->as_bool(), c.bench) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Table, BootFlags,
    ::testing::Values(
        FlagCase{"none, env and file ignored",
                 {},
                 "listen-500k",
                 true,
                 false,
                 false,
                 false,
                 false,
                 false,
                 false},
        FlagCase{"bench-smoke alone",
                 {"--bench-smoke"},
                 {},
                 false,
                 false,
                 true,
                 true,
                 false,
                 false,
                 false},
        FlagCase{"smoke alone", {"--smoke"}, {}, false, false, true, false, false, false, false},
        FlagCase{"smoke + listen",
                 {"--smoke"},
                 "listen-500k",
                 false,
                 false,
                 true,
                 false,
                 true,
                 true,
                 false},
        FlagCase{"smoke + other value",
                 {"--smoke"},
                 "listen-1m",
                 false,
                 false,
                 true,
                 false,
                 true,
                 false,
                 false},
        FlagCase{
            "smoke + empty value", {"--smoke"}, "", false, false, true, false, true, false, false},
        FlagCase{
            "smoke + million file", {"--smoke"}, {}, true, false, true, false, false, false, true},
        FlagCase{
            "smoke + million dir", {"--smoke"}, {}, false, true, true, false, false, false, false},
        FlagCase{"near misses",
                 {"--Smoke", "--smoke=1", "smoke", "--bench-smoke "},
                 "x",
                 true,
                 false,
                 false,
                 false,
                 false,
                 false,
                 false}),
    kv::test::NameFromWhat());

TEST(AnswerRequest, BootIsMatchedExactly) {
  auto app = make_app();
  EXPECT_THAT(request(*app, "Boot"), FailsWith("未知操作 · Boot"));
  EXPECT_THAT(request(*app, "boot "), FailsWith("未知操作 · boot "));
  EXPECT_THAT(request(*app, "boot"), Succeeds());
}

TEST(AnswerRequest, ErrorChainIsJoinedButBootShowsOnlyTheOutermostMessage) {
  auto app = make_app();
  inject_failure(*app, "init", {"外层", "原因", "根因"});
  EXPECT_THAT(request(*app, "init"), FailsWith("外层: 原因: 根因"));
  EXPECT_THAT(request(*app, "boot"), FailsWith("外层"));
  inject_failure(*app, "init", {});
  EXPECT_THAT(request(*app, "boot"), Succeeds());
}

TEST(AnswerRequest, InternalErrorsAreMarkedAndUserErrorsKeepTheirText) {
  auto app = make_app();
  app->set_fault([](std::string_view action) -> std::optional<Error> {
    if (action != "init") return std::nullopt;
    return Error::internal("invariant failed: x").context("工作区");
  });
  EXPECT_THAT(request(*app, "init"), FailsWith("内部错误: 工作区: invariant failed: x"));
  app->set_fault(nullptr);
  EXPECT_THAT(request(*app, "init"), Succeeds());
}

TEST(AnswerRequest, BootDuringAReviewShowsTheReview) {
  auto app = make_app();
  start_review(*app);
  auto r = answer_request(*app, "boot", json::Value::object());
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->find("review")->as_bool());
  EXPECT_THAT(request(*app, "review"), FailsWith("回看只读，请先返回工程"));
}

TEST(AnswerRequest, FreshStartState) {
  auto app = make_app();
  auto st = app->state.lock();
  EXPECT_FALSE(st->reviewing());
  EXPECT_TRUE(st->cases.empty());
  EXPECT_TRUE(st->plans.empty());
  EXPECT_EQ(app->import_percent.load(), 0u);
  EXPECT_EQ(app->test_time.load(), 0u);
  EXPECT_TRUE(app->import_preview.lock()->is_null());
  EXPECT_FALSE(app->cancel_import.load() || app->testing.load() || app->cancel_test.load());
}

TEST(AnswerRequest, HeartbeatOnAFreshStart) {
  auto app = make_app();
  auto r = answer_request(*app, "heartbeat", json::Value::object());
  ASSERT_TRUE(r);
  EXPECT_EQ(json::to_compact(*r), R"({"preview":null,"progress":0,"testing":false,"time":0})");
}

constexpr const char* kVirtualPort =
    R"({"port":{"channel":1,"mode":"virtual","port":0,"fd":false,"rate":500,"data_rate":2000}})";

// A standing clock that counts the rests of the worker threads by their length.
class RestLog : public engine::ManualClock {
 public:
  ParkEnd rest(engine::Duration d, Parker& parker) const override {
    {
      std::lock_guard l(mutex_);
      ++rests_[d];
    }
    return ManualClock::rest(d, parker);
  }
  size_t rests(engine::Duration d) const {
    std::lock_guard l(mutex_);
    auto it = rests_.find(d);
    return it == rests_.end() ? 0 : it->second;
  }

 private:
  mutable std::mutex mutex_;
  mutable std::map<engine::Duration, size_t> rests_;
};

TEST(AppWorkers, BothRunAndDroppingTheAppStopsAndJoinsThem) {
  using std::chrono::milliseconds;
  auto clock = std::make_shared<RestLog>();
  auto app = new_app(flags_of({}), clock);
  auto runtime = app->runtime.shared;
  auto bench = app->bench.shared;
  auto runtime_stop = app->runtime.stop;
  auto bench_stop = app->bench.stop;
  // Both loops make passes: the capture thread rests 15 ms offline, the idle bench parks.
  const std::shared_ptr<bench::Parker> parker = bench->lock()->parker;
  for (int i = 0; i < 2000; ++i) {
    if (clock->rests(milliseconds(15)) > 0 && parker->parks() > 0) break;
    std::this_thread::sleep_for(milliseconds(1));
  }
  EXPECT_GT(clock->rests(milliseconds(15)), 0u);
  EXPECT_GT(parker->parks(), 0u);
  ASSERT_TRUE(request(*app, "connect", *json::parse(kVirtualPort)));
  connect_bench_channel(*app, 4);
  app.reset();
  EXPECT_TRUE(runtime_stop->stop_requested());
  EXPECT_TRUE(bench_stop->stop_requested());
  // The threads ended (their references are gone) after running their exit steps.
  EXPECT_EQ(runtime.use_count(), 1);
  EXPECT_EQ(bench.use_count(), 1);
  EXPECT_EQ(runtime->lock()->engine.mode, Mode::Offline);
  EXPECT_EQ(runtime->lock()->capture_rx.size(), 1u);  // "通道断开"
  EXPECT_TRUE(bench->lock()->channels.empty());
  EXPECT_EQ(bench->lock()->events.back().name,
            "台架断开 · 应用调度已停止；已交给控制器的报文无法保证撤回");
}

// A standing clock on which every rest of the worker threads would last ten seconds; it notes how
// each one ended.
class LongRests : public engine::ManualClock {
 public:
  ParkEnd rest(engine::Duration, Parker& parker) const override {
    ++begun;
    const ParkEnd end = parker.park_for(std::chrono::seconds(10));
    if (end == ParkEnd::stopped) ++stopped;
    else ++other;
    return end;
  }
  mutable std::atomic<int> begun{0}, stopped{0}, other{0};
};

// Dropping the App ends both threads' rests through their stops, never by waiting them out.
TEST(AppWorkers, DroppingTheAppEndsBothRestsAtOnce) {
  auto clock = std::make_shared<LongRests>();
  auto app = new_app(flags_of({}), clock);
  // Each thread's first rest lasts until the stop, so two rests begun are one of each.
  while (clock->begun.load() < 2) std::this_thread::yield();
  app.reset();
  EXPECT_EQ(clock->begun.load(), 2);
  EXPECT_EQ(clock->stopped.load(), 2);
  EXPECT_EQ(clock->other.load(), 0);
}

TEST(AppWorkers, HaltIsIdempotentAndAMovedFromWorkerIsInert) {
  auto w = start_worker(engine::new_runtime(), engine::capture_loop);
  ASSERT_TRUE(w);
  Worker<Runtime> moved(std::move(*w));
  w->halt();  // moved-from: nothing to stop
  moved.halt();
  moved.halt();
  EXPECT_FALSE(moved.thread.joinable());
}

}  // namespace
}  // namespace kv::app
