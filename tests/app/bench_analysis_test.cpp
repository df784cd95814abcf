#include "app/bench_analysis.h"

#include <gtest/gtest.h>

#include <string>

#include "app/app.h"
#include "app_fixture.h"
#include "json/writer.h"

namespace kv::app {
namespace {

using namespace kv::app::testing;

constexpr const char* kProtocolActions[] = {"bench_decode", "bench_j1939_decode", "bench_ldf",
                                            "bench_lin_schedule"};

const char* kLdf =
    "LIN_protocol_version = \"2.1\"; LIN_speed = 19.2 kbps;\n"
    "Nodes { Master: M, 5 ms; Slaves: S; } Signals { A: 8, 1, M, S; }\n"
    "Frames { F: 0x10, M, 1 { A, 0; } } Schedule_tables { T { F delay 10 ms; } }";

json::Value schedule_arg(json::Value cycles) {
  json::Value arg = json::Value::object();
  arg["source"] = json::Value(kLdf);
  arg["cycles"] = std::move(cycles);
  return arg;
}

TEST(BenchProtocols, RefusedDuringAReviewOrAVirtualTest) {
  for (bool review : {true, false}) {
    auto app = make_app();
    if (review) start_review(*app);
    else app->testing.store(true);
    for (const char* name : kProtocolActions)
      EXPECT_THAT(request(*app, name), FailsWith("请先退出证据回看或虚拟测试")) << name;
    // The first group answers all the same; the rest are refused alike.
    EXPECT_THAT(request(*app, "bench_status"), Succeeds());
    EXPECT_THAT(request(*app, "bench_send"), FailsWith("请先退出证据回看或虚拟测试"));
  }
}

TEST(BenchProtocols, FaultHookRunsAfterTheGuard) {
  auto app = make_app();
  inject_failure(*app, "bench_ldf", {"外层", "根因"});
  EXPECT_THAT(request(*app, "bench_ldf"), FailsWith("外层: 根因"));
  start_review(*app);
  EXPECT_THAT(request(*app, "bench_ldf"), FailsWith("请先退出证据回看或虚拟测试"));
}

TEST(BenchProtocols, WorkOnTheCurrentLogWithoutAConnectedBench) {
  auto app = make_app();
  // The demo log holds no extended frames and nothing on the diagnostic identifiers.
  auto j1939 = answer_request(*app, "bench_j1939_decode", json::Value::object());
  ASSERT_TRUE(j1939) << j1939.error();
  EXPECT_EQ(json::to_compact(*j1939), "[]");
  json::Value arg = json::Value::object();
  arg["tx"] = json::Object{{"channel", json::Value(1u)}, {"id", json::Value(0x7E0u)}};
  arg["rx"] = json::Object{{"channel", json::Value(1u)}, {"id", json::Value(0x7E8u)}};
  auto diag = answer_request(*app, "bench_decode", arg);
  ASSERT_TRUE(diag) << diag.error();
  EXPECT_EQ(json::to_compact(*diag), "[]");
}

TEST(BenchProtocols, LdfAndScheduleArguments) {
  auto app = make_app();
  EXPECT_THAT(request(*app, "bench_ldf"), FailsWith("缺少 LDF"));
  json::Value ldf = json::Value::object();
  ldf["source"] = json::Value(kLdf);
  EXPECT_THAT(request(*app, "bench_ldf", ldf), Succeeds());
  EXPECT_THAT(request(*app, "bench_lin_schedule", schedule_arg(json::Value(10'000u))), Succeeds());
  EXPECT_THAT(request(*app, "bench_lin_schedule", schedule_arg(json::Value(10'001u))),
              FailsWith("调度次数无效"));
  EXPECT_THAT(request(*app, "bench_lin_schedule", schedule_arg(json::Value(-2))),
              FailsWith("调度次数无效"));
  EXPECT_THAT(request(*app, "bench_lin_schedule", schedule_arg(json::Value(1.0))),
              FailsWith("调度次数无效"));
  EXPECT_THAT(request(*app, "bench_lin_schedule", schedule_arg(json::Value(0u))),
              FailsWith("调度次数过多"));
  json::Value bad_source = schedule_arg(json::Value(10'001u));
  bad_source["source"] = json::Value(1u);
  EXPECT_THAT(request(*app, "bench_lin_schedule", bad_source), FailsWith("缺少 LDF"));
}

}  // namespace
}  // namespace kv::app
