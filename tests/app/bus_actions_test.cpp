// The bus actions over a real App on a standing clock: what they leave in the workspace, and the
// App's drop while a channel records.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "app_fixture.h"
#include "engine/clock.h"
#include "json/reader.h"
#include "json/writer.h"
#include "support/scratch.h"

namespace kv::app {
namespace {

using namespace kv::app::testing;

constexpr const char* kVirtual =
    R"({"port":{"channel":1,"mode":"virtual","port":0,"fd":false,"rate":500,"data_rate":2000}})";

json::Value arg(const std::string& text) { return *json::parse(text); }

struct Bus {
  std::shared_ptr<engine::ManualClock> clock = std::make_shared<engine::ManualClock>();
  std::unique_ptr<App> app = new_app(flags_of({}), clock);

  // The reply as the front-end reads it (written text read back).
  Reply call(std::string_view action, const std::string& a = "{}") {
    Reply r = request(*app, action, arg(a));
    if (r) return kv::test::reply_tree(*r);
    return r;
  }
  // Moves the clock and runs one capture pass, as the request driver does.
  void advance(int ms) {
    advance_clock(*app, *clock, std::chrono::milliseconds(ms));
    run_capture_pass(*app);
  }
  std::string send(const std::string& name, int id, int count) {
    return R"({"generation":1,"mode":"virtual","channel":1,"task":{"name":")" + name +
           R"(","group":"","key":{"channel":1,"id":)" + std::to_string(id) +
           R"(,"extended":false},"data":"01","period":1,"count":)" + std::to_string(count) +
           R"(,"delay":0,"trigger":null,"rule":null,"compute":null,"remote":null,"fd":false,)"
           R"("node":false}})";
  }
};

TEST(BusActions, DroppingTheAppEndsARecordingConnectionCleanly) {
  const kv::test::ScratchDir scratch;
  const std::string path = scratch.path("exit.asc");
  Bus bus;
  ASSERT_THAT(bus.call("connect", kVirtual), Succeeds());
  ASSERT_THAT(bus.call("record", R"({"path":)" + json::to_compact(json::Value(path)) + "}"),
              Succeeds());
  ASSERT_THAT(bus.call("send", bus.send("tx", 0x123, 20)), Succeeds());
  bus.advance(30);
  auto runtime = bus.app->runtime.shared;
  bus.app.reset();
  auto rt = runtime->lock();
  EXPECT_EQ(rt->engine.mode, Mode::Offline);
  EXPECT_FALSE(rt->recorder.recording());
  EXPECT_TRUE(rt->recorder.status->synced.load());
  EXPECT_EQ(rt->recorder.status->saved.load(), 20u);
  std::vector<engine::Capture> left;
  rt->capture_rx.recv_many(left, SIZE_MAX);
  ASSERT_EQ(left.size(), 21u);
  EXPECT_EQ(std::get<Mark>(left.back()).name, "通道断开");
  std::ifstream in(path);
  const std::string text(std::istreambuf_iterator<char>(in), {});
  EXPECT_TRUE(text.ends_with("0.020000 1 123 Tx d 1 01\n// KV 30000 -1 6YCa6YGT5pat5byA\n"));
}

TEST(BusActions, ConnectDrainsBeforeItsLaterRefusals) {
  Bus bus;
  ASSERT_THAT(bus.call("new"), Succeeds());
  ASSERT_THAT(bus.call("connect", kVirtual), Succeeds());
  ASSERT_THAT(bus.call("send", bus.send("tx", 0x100, 5)), Succeeds());
  bus.advance(10);
  ASSERT_THAT(bus.call("disconnect"), Succeeds());
  connect_bench_channel(*bus.app);
  EXPECT_THAT(bus.call("connect", kVirtual), FailsWith("请先断开多通道台架"));
  bus.app->bench.shared->lock()->channels.clear();
  bus.app->testing.store(true);
  EXPECT_THAT(bus.call("connect", kVirtual), FailsWith("测试运行中"));
  bus.app->testing.store(false);
  // A port that does not read: the queue was drained into the log all the same.
  EXPECT_THAT(bus.call("connect", R"({"port":{"channel":1}})"), FailsWith("missing field `mode`"));
  const json::Value meta = *bus.call("init")->find("meta");
  EXPECT_EQ(meta.find("count")->as_uint(), 5u);
  EXPECT_EQ(meta.find("events")->as_array().size(), 1u);  // "通道断开"
}

TEST(BusActions, MarksOfflineJoinTheLogWithTheirRange) {
  Bus bus;  // the demo log: its first frame lies at 0
  EXPECT_THAT(bus.call("mark", R"({"name":"区","time":0,"cursorB":99999999999})"),
              FailsWith("区间超出当前日志"));
  const Reply r = bus.call("mark", R"({"name":" 区 ","time":0,"cursorB":5000,"focus":0})");
  ASSERT_THAT(r, Succeeds());
  const json::Array& events = r->find("events")->as_array();
  const json::Value& added = events.back();
  EXPECT_EQ(added.find("name")->as_string(), " 区 ");
  EXPECT_EQ(added.find("cursor_b")->as_uint(), 5000u);
  EXPECT_EQ(added.find("anchor")->as_uint(), 0u);
  const Reply point = bus.call("mark", R"({"name":"点","time":7,"focus":0})");
  EXPECT_EQ(point->find("events")->as_array().back().find("anchor"), nullptr);  // a point mark
}

TEST(BusActions, AGapEmptiesTheCurvesAndMarksTheLastTenMilliseconds) {
  Bus bus;
  ASSERT_THAT(bus.call("connect", kVirtual), Succeeds());
  bus.advance(4);
  bus.app->state.lock()->slate.curves.resize(2);
  ASSERT_THAT(bus.call("gap"), Succeeds());
  EXPECT_TRUE(bus.app->state.lock()->slate.curves.empty());
  const Reply status = bus.call("status");
  const json::Value& events = *status->find("meta")->find("events");
  ASSERT_EQ(events.as_array().size(), 1u);
  EXPECT_EQ(events.as_array()[0].find("us")->as_uint(), 0u);
  EXPECT_EQ(*events.as_array()[0].find("end"), json::Value(4000));
}

TEST(BusActions, DuringAReviewOnlyStatusStopAndScanAreServed) {
  Bus bus;
  ASSERT_THAT(bus.call("connect", kVirtual), Succeeds());
  start_review(*bus.app);
  for (const char* action : {"clock", "step_clock", "simulate", "send", "stop_job", "record", "gap",
                             "loss", "mark", "wire_history", "disconnect", "connect"})
    EXPECT_THAT(bus.call(action), FailsWith("回看只读，请先返回工程")) << action;
  EXPECT_THAT(bus.call("status"), Succeeds());
  EXPECT_THAT(bus.call("stop"), Succeeds());
  EXPECT_THAT(bus.call("scan"), FailsWith("请断开通道后扫描"));
}

}  // namespace
}  // namespace kv::app
