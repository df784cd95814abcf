// The bench's action table through the request entry, on real loopback channels and a clock that
// moves only by hand: connect and its refusals, status, send, stop and the stale generation,
// replay of the current log, capture into the analysis view, recording, reports and the file
// actions.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "app/app.h"
#include "app_fixture.h"
#include "json/writer.h"
#include "records/bench_report_forms.h"
#include "support/scratch.h"

namespace kv::app {
namespace {

using namespace kv::app::testing;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// An App whose clocks stand still until the test moves them.
struct BenchApp {
  std::shared_ptr<engine::ManualClock> clock = std::make_shared<engine::ManualClock>();
  std::unique_ptr<App> app = new_app(flags_of({}), clock);

  uint64_t generation() { return app->bench.shared->lock()->generation; }
  json::Value status() { return ok(*app, "bench_status"); }
  Reply call_json(std::string_view action, json::Value arg) {
    if (!arg.find("generation")) arg["generation"] = json::Value(generation());
    return request(*app, action, arg);
  }
  Reply call(std::string_view action, std::string_view arg = "{}") {
    return call_json(action, arg_of(arg));
  }
  // Waits (on the real clock, at most 10 s) until the status meets `done`.
  bool wait_for(const std::function<bool(const json::Value&)>& done) {
    for (int i = 0; i < 10'000; ++i) {
      if (done(status())) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
  void advance_ms(uint64_t ms) { advance_clock(*app, *clock, std::chrono::milliseconds(ms)); }
};

json::Value connect_arg(std::vector<devices::Config> configs, bool confirmed, uint64_t generation) {
  json::Array list;
  for (const devices::Config& c : configs) list.push_back(write_device_config_json(c));
  return json::Object{{"channels", json::Value(std::move(list))},
                      {"confirmed", json::Value(confirmed)},
                      {"generation", json::Value(generation)}};
}

devices::Config pcan(std::string endpoint, uint16_t channel, bool silent = false) {
  devices::Config c;
  c.driver = "pcan";
  c.endpoint = std::move(endpoint);
  c.channel = channel;
  c.silent = silent;
  c.rate = 500;
  return c;
}

struct ConnectCase {
  const char* what;
  std::vector<devices::Config> channels;
  bool confirmed = false;
  const char* error;  // the whole text, or its start when it ends with ": "
};

class BenchConnect : public ::testing::TestWithParam<ConnectCase> {};

TEST_P(BenchConnect, RefusesBeforeAnythingOpens) {
  const ConnectCase& c = GetParam();
  BenchApp b;
  auto r = b.call_json("bench_connect", connect_arg(c.channels, c.confirmed, b.generation()));
  ASSERT_FALSE(r) << c.what;
  EXPECT_THAT(r.error(), StartsWith(c.error)) << c.what;
  const json::Value status = b.status();
  EXPECT_FALSE(status.find("connected")->as_bool());
  EXPECT_EQ(status.find("generation")->as_uint(), 0u);
}

std::vector<devices::Config> seventeen() {
  std::vector<devices::Config> out;
  for (uint16_t n = 1; n <= 17; ++n) out.push_back(loopback_config(n));
  return out;
}

devices::Config slcan_on(std::string endpoint, uint16_t channel) {
  devices::Config c;
  c.driver = "slcan";
  c.endpoint = std::move(endpoint);
  c.channel = channel;
  c.silent = true;
  c.rate = 500;
  return c;
}

INSTANTIATE_TEST_SUITE_P(
    Bench, BenchConnect,
    ::testing::Values(
        ConnectCase{"no channel", {}, false, "台架支持 1–16 个同时连接的通道"},
        ConnectCase{"seventeen", seventeen(), true, "台架支持 1–16 个同时连接的通道"},
        ConnectCase{"pcan unconfirmed", {pcan("51", 1)}, false, "请确认物理收发模式及配置"},
        ConnectCase{
            "channel twice", {loopback_config(1), loopback_config(1)}, false, "逻辑通道重复"},
        ConnectCase{"pcan 0x51 and 51",
                    {pcan("0x51", 1, true), pcan("51", 2, true)},
                    false,
                    "设备端口重复绑定"},
        ConnectCase{"loopback names differ only in case",
                    {loopback_config(1),
                     [] {
                       devices::Config c = loopback_config(2);
                       c.endpoint = "LOOP-1";
                       return c;
                     }()},
                    false,
                    "设备端口重复绑定"},
        // The same endpoint on two drivers is no conflict; the serial port then fails to open,
        // and the loopback opened before it is closed again.
        ConnectCase{"same endpoint, other driver",
                    {loopback_config(1),
                     [] {
                       devices::Config c = slcan_on("loop-1", 2);
                       return c;
                     }()},
                    false,
                    "CAN 2 · loop-1: "},
        ConnectCase{"pcan silent opens the library", {pcan("51", 1, true)}, false, "CAN 1 · 51: "}),
    kv::test::NameFromWhat());

TEST(BenchConnect, NeedsAnIdleRuntimeAndTheCurrentGeneration) {
  BenchApp b;
  set_mode(*b.app, Mode::Virtual);
  EXPECT_THAT(b.call_json("bench_connect", connect_arg({loopback_config(1)}, false, 0)),
              FailsWith("请先断开原有单通道或虚拟总线"));
  set_mode(*b.app, Mode::Offline);
  EXPECT_THAT(b.call_json("bench_connect", connect_arg({loopback_config(1)}, false, 7)),
              FailsWith("请先断开台架设备并刷新状态"));
  ASSERT_THAT(b.call_json("bench_connect", connect_arg({loopback_config(1)}, false, 0)),
              Succeeds());
  EXPECT_THAT(b.call_json("bench_connect", connect_arg({loopback_config(2)}, false, 1)),
              FailsWith("请先断开台架设备并刷新状态"));
  const json::Value status = b.status();
  EXPECT_TRUE(status.find("connected")->as_bool());
  EXPECT_EQ(status.find("generation")->as_uint(), 1u);
  const auto& channels = status.find("channels")->as_array();
  ASSERT_EQ(channels.size(), 1u);
  EXPECT_EQ(channels[0].find("config")->find("driver")->as_string(), "loopback");
  EXPECT_EQ(status.find("events")->as_array()[0].find("name")->as_string(),
            "台架已连接 · 所有通道使用主机单调时钟，非硬件同步");
}

TEST(BenchSession, SendReadsBackAndAStopInvalidatesTheOldGeneration) {
  BenchApp b;
  bench_connect_loopback(*b.app, {loopback_config(1), loopback_config(2, true, true)});
  const uint64_t gen = b.generation();
  const std::string frame = R"({"key":{"channel":1,"id":291},"us":0,"dir":"Tx","fd":false,)"
                            R"("brs":false,"error":false,"data":[171],"source":"界面"})";
  ASSERT_THAT(b.call("bench_send", R"({"frame":)" + frame + "}"), Succeeds());
  ASSERT_TRUE(b.wait_for([](const json::Value& s) { return s.find("count")->as_uint() == 2; }));
  json::Value status = b.status();
  const auto& frames = status.find("frames")->as_array();
  EXPECT_EQ(frames[0].find("dir")->as_string(), "Rx");  // newest first: the loopback's answer
  EXPECT_EQ(frames[1].find("dir")->as_string(), "Tx");
  EXPECT_EQ(status.find("channels")->as_array()[0].find("sent")->as_uint(), 1u);
  // A silent channel refuses and the session stays.
  std::string on_silent = frame;
  on_silent.replace(on_silent.find("\"channel\":1"), 11, "\"channel\":2");
  EXPECT_THAT(b.call("bench_send", R"({"frame":)" + on_silent + "}"),
              FailsWith("监听通道禁止发送"));
  ASSERT_THAT(b.call("bench_stop"), Succeeds());
  EXPECT_THAT(b.call_json("bench_send", arg_of(R"({"frame":)" + frame + R"(,"generation":)" +
                                               std::to_string(gen) + "}")),
              FailsWith("设备会话已变化或已全停，请重新确认"));
  EXPECT_THAT(b.call("bench_send", R"({"frame":)" + frame + "}"), Succeeds());
  EXPECT_THAT(b.call("bench_send", R"({"frame":)" + frame + R"(,"generation":"1"})"),
              FailsWith("设备会话已变化或已全停，请重新确认"));
  ASSERT_THAT(b.call("bench_disconnect"), Succeeds());
  status = b.status();
  EXPECT_FALSE(status.find("connected")->as_bool());
  EXPECT_TRUE(status.find("channels")->as_array().empty());
  EXPECT_GE(status.find("count")->as_uint(), 2u);  // the capture outlives the session
  EXPECT_EQ(status.find("events")->as_array()[0].find("name")->as_string(),
            "台架断开 · 应用调度已停止；已交给控制器的报文无法保证撤回");
}

TEST(BenchSession, ACycledFilteredRemappedReplayOfTheCurrentLog) {
  BenchApp b;
  bench_connect_loopback(*b.app, {loopback_config(1), loopback_config(2)});
  // The demo log's frames of 0x181 on channel 1 go out on channel 2, twice.
  size_t matching = 0;
  {
    auto st = b.app->state.lock();
    for (const Frame& f : st->slate.workspace.log.frames)
      if (f.key.id == 0x181 && !f.error) ++matching;
  }
  ASSERT_GT(matching, 0u);
  ASSERT_THAT(
      b.call("bench_replay",
             R"({"config":{"items":[{"path":"","repeats":1,"ids":[385],"channels":{"1":2}}],)"
             R"("cycles":2,"speed":1,"interval_us":1000,"gap_us":1000}})"),
      Succeeds());
  EXPECT_THAT(
      b.call("bench_replay",
             R"({"config":{"items":[{"path":"","repeats":1}],"cycles":1,"speed":1,"gap_us":100}})"),
      FailsWith("请先结束回灌或测试"));
  // The clock moves a millisecond at a time while the bench thread keeps up.
  auto finished = [](const json::Value& s) {
    const json::Value* replay = s.find("replay");
    return replay && replay->is_object() && !replay->find("active")->as_bool();
  };
  for (size_t ms = 0; ms < 20 * matching + 100 && !finished(b.status()); ++ms) {
    b.advance_ms(1);
    std::this_thread::sleep_for(std::chrono::microseconds(300));
  }
  ASSERT_TRUE(finished(b.status()));
  const json::Value replay = *b.status().find("replay");
  EXPECT_EQ(replay.find("sent")->as_uint(), 2 * matching);
  EXPECT_EQ(replay.find("total")->as_uint(), 2 * matching);
  EXPECT_EQ(replay.find("error")->as_string(), "");
  EXPECT_NE(replay.find("p95_error_us"), nullptr);
  const json::Value status = b.status();
  EXPECT_EQ(status.find("channels")->as_array()[1].find("sent")->as_uint(), 2 * matching);
  EXPECT_EQ(status.find("channels")->as_array()[0].find("sent")->as_uint(), 0u);
}

TEST(BenchSession, BenchStopEndsAReplayAndANewOneIsAccepted) {
  BenchApp b;
  bench_connect_loopback(*b.app, {loopback_config(1)});
  const std::string config =
      R"({"config":{"items":[{"path":"","repeats":10,"ids":[385]}],"cycles":1,"speed":1,"interval_us":100000,"gap_us":100}})";
  ASSERT_THAT(b.call("bench_replay", config), Succeeds());
  ASSERT_THAT(b.call("bench_stop"), Succeeds());
  const json::Value replay = *b.status().find("replay");
  EXPECT_FALSE(replay.find("active")->as_bool());
  EXPECT_EQ(replay.find("error")->as_string(), "停止全部台架任务");
  EXPECT_THAT(b.call("bench_replay", config), Succeeds());
  EXPECT_THAT(
      b.call("bench_replay", R"({"config":{"items":[],"cycles":1,"speed":1,"gap_us":100}})"),
      FailsWith("回灌序列需包含 1–32 个日志"));
}

TEST(BenchSession, ScriptArgumentsAreCheckedBeforeTheScript) {
  BenchApp b;
  bench_connect_loopback(*b.app, {loopback_config(1)});
  EXPECT_THAT(b.call("bench_script", R"({"interval_ms":10})"), FailsWith("缺少脚本"));
  EXPECT_THAT(b.call("bench_script", R"({"source":"","interval_ms":60001})"),
              FailsWith("脚本周期无效"));
  EXPECT_THAT(b.call("bench_script", R"({"source":""})"), FailsWith("脚本周期无效"));
  EXPECT_THAT(b.call("bench_script", R"({"source":"","interval_ms":0})"),
              FailsWith("脚本定时周期须为 1–60000 ms"));
  ASSERT_THAT(b.call("bench_script", R"({"source":"state.n = 1;","interval_ms":10})"), Succeeds());
  EXPECT_EQ(b.status().find("script")->as_uint(), 1u);
}

TEST(BenchEvidence, CaptureGoesToTheAnalysisViewAndStaysInTheBench) {
  BenchApp b;
  EXPECT_THAT(b.call("bench_capture"), FailsWith("台架尚无采集数据"));
  bench_connect_loopback(*b.app, {loopback_config(1)});
  const std::string frame =
      R"({"frame":{"key":{"channel":1,"id":291},"us":0,"dir":"Tx","fd":false,)"
      R"("brs":false,"error":false,"data":[1],"source":"x"}})";
  ASSERT_THAT(b.call("bench_send", frame), Succeeds());
  ASSERT_TRUE(b.wait_for([](const json::Value& s) { return s.find("count")->as_uint() == 2; }));
  set_mode(*b.app, Mode::Virtual);
  EXPECT_THAT(b.call("bench_capture"), FailsWith("请先断开原有总线"));
  set_mode(*b.app, Mode::Offline);
  const size_t logs_before = ok(*b.app, "init").find("assets")->find("logs")->as_array().size();
  auto r = b.call("bench_capture", R"({"ui":{"tab":0}})");
  ASSERT_THAT(r, Succeeds());
  const json::Value ws = kv::test::reply_tree(*r);
  EXPECT_EQ(ws.find("meta")->find("count")->as_uint(), 2u);
  // The demo log was filed into the project's list first.
  EXPECT_EQ(ws.find("assets")->find("logs")->as_array().size(), logs_before + 1);
  EXPECT_EQ(ws.find("meta")->find("events")->as_array()[0].find("name")->as_string(),
            "台架已连接 · 所有通道使用主机单调时钟，非硬件同步");
  // Taken again: the same frames; the capture log itself has frames, so it is filed too.
  auto again = b.call("bench_capture", R"({"ui":{}})");
  ASSERT_THAT(again, Succeeds());
  EXPECT_EQ(kv::test::reply_tree(*again).find("meta")->find("count")->as_uint(), 2u);
}

TEST(BenchEvidence, RecordingAndReportTexts) {
  BenchApp b;
  const kv::test::ScratchDir scratch;
  const std::string path = scratch.path("bench.asc");
  const json::Value with_path = json::Object{{"path", json::Value(path)}};
  EXPECT_THAT(b.call_json("bench_record", with_path), FailsWith("请先连接台架"));
  EXPECT_THAT(b.call("bench_record"), Succeeds());
  bench_connect_loopback(*b.app, {loopback_config(1)});
  ASSERT_THAT(b.call_json("bench_record", with_path), Succeeds());
  EXPECT_THAT(b.call_json("bench_record", with_path), FailsWith("不能覆盖台架记录"));
  EXPECT_TRUE(b.status().find("record")->find("active")->as_bool());
  EXPECT_THAT(b.call("bench_report"), FailsWith("尚无台架测试报告"));
  EXPECT_THAT(b.call_json("bench_report", with_path), FailsWith("不能覆盖台架记录"));
  EXPECT_THAT(b.call_json("bench_write_text",
                          json::Object{{"path", json::Value(path)}, {"text", json::Value("x")}}),
              FailsWith("不能覆盖台架记录"));
  EXPECT_THAT(b.call_json("export", with_path), FailsWith("请先结束此文件的台架记录"));
  ASSERT_THAT(b.call("bench_stop"), Succeeds());
  ASSERT_THAT(b.call("bench_record"), Succeeds());
  const json::Value record = *b.status().find("record");
  EXPECT_FALSE(record.find("active")->as_bool());
  EXPECT_TRUE(record.find("synced")->as_bool());
  EXPECT_EQ(record.find("path")->as_string(), path);
  ASSERT_THAT(b.call("bench_disconnect"), Succeeds());
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_THAT(text, HasSubstr("\n// KV 0 -1 "));  // the stop event, as a mark line
}

TEST(BenchFiles, TextFilesUpToOneMebibyte) {
  BenchApp b;
  const kv::test::ScratchDir scratch;
  const std::string path = scratch.path("config.txt");
  auto write = [&](std::string text) {
    return b.call_json("bench_write_text", json::Object{{"path", json::Value(path)},
                                                        {"text", json::Value(std::move(text))}});
  };
  EXPECT_THAT(write(std::string(1'048'577, 'a')), FailsWith("配置文件超过 1 MiB"));
  EXPECT_THAT(b.call_json("bench_write_text", json::Object{{"path", json::Value(path)}}),
              FailsWith("缺少文件内容"));
  EXPECT_THAT(b.call("bench_write_text", R"({"text":"x"})"), FailsWith("未选择文件"));
  ASSERT_THAT(write(std::string(1'048'576, 'a')), Succeeds());
  auto read = b.call_json("bench_read_text", json::Object{{"path", json::Value(path)}});
  ASSERT_THAT(read, Succeeds());
  EXPECT_EQ(read->as_string().size(), 1'048'576u);
  {
    std::ofstream out(path, std::ios::app);
    out << 'b';
  }
  EXPECT_THAT(b.call_json("bench_read_text", json::Object{{"path", json::Value(path)}}),
              FailsWith("配置文件超过 1 MiB"));
  EXPECT_THAT(b.call("bench_read_text", R"({"path":3})"), FailsWith("未选择文件"));
  {
    std::ofstream out(path, std::ios::trunc);
    out << "\xFF";
  }
  EXPECT_THAT(b.call_json("bench_read_text", json::Object{{"path", json::Value(path)}}),
              FailsWith(HasSubstr("stream did not contain valid UTF-8")));
}

TEST(BenchFiles, ReadReportChecksVersionAndEvidence) {
  BenchApp b;
  const kv::test::ScratchDir scratch;
  const std::string path = scratch.path("report.json");
  live_test::Report report;
  report.version = 2;
  report.status = "passed";
  report.plan.name = "t";
  {
    std::ofstream out(path);
    out << report_file_text(report);
  }
  EXPECT_THAT(b.call_json("bench_read_report", json::Object{{"path", json::Value(path)}}),
              FailsWith("报告版本或证据数量无效"));
  report.version = 1;
  {
    std::ofstream out(path, std::ios::trunc);
    out << report_file_text(report);
  }
  auto r = b.call_json("bench_read_report", json::Object{{"path", json::Value(path)}});
  ASSERT_THAT(r, Succeeds());
  EXPECT_EQ(kv::test::reply_tree(*r).find("status")->as_string(), "passed");
  EXPECT_THAT(b.call("bench_read_report"), FailsWith("未选择文件"));
}

TEST(BenchEvidence, ALiveTestIsStartedReportedSavedAndReadBack) {
  BenchApp b;
  bench_connect_loopback(*b.app, {loopback_config(1), loopback_config(2, true, true)});
  const std::string send =
      R"({"kind":"send","frame":{"key":{"channel":1,"id":2016},"us":0,"dir":"Tx","fd":false,)"
      R"("brs":false,"error":false,"data":[3,34],"source":""}})";
  const std::string echo = R"({"kind":"wait","condition":{"key":{"channel":1,"id":2016},)"
                           R"("data":[3,34]},"timeout_ms":100})";
  EXPECT_THAT(b.call("bench_test", R"({"plan":{"name":"t","steps":[{"kind":"wait","condition":)"
                                   R"({"key":{"channel":5,"id":1}},"timeout_ms":10}]}})"),
              FailsWith("响应通道未连接"));
  EXPECT_THAT(b.call("bench_test", R"({"plan":{"name":" ","steps":[)" + send + "]}}"),
              FailsWith("测试名称或步骤数量无效"));
  ASSERT_THAT(
      b.call("bench_test", R"({"plan":{"name":"回环","steps":[)" + send + "," + echo + "]}}"),
      Succeeds());
  ASSERT_TRUE(b.wait_for([](const json::Value& s) {
    return s.find("test")->find("status")->as_string() == "passed";
  }));
  EXPECT_EQ(b.status().find("test")->find("evidence")->as_uint(), 2u);
  const kv::test::ScratchDir scratch;
  const std::string path = scratch.path("report.json");
  auto saved = b.call_json("bench_report", json::Object{{"path", json::Value(path)}});
  ASSERT_THAT(saved, Succeeds());
  const json::Value report = kv::test::reply_tree(*saved);
  EXPECT_EQ(report.find("status")->as_string(), "passed");
  EXPECT_EQ(report.find("devices")->as_array().size(), 2u);
  auto read = b.call_json("bench_read_report", json::Object{{"path", json::Value(path)}});
  ASSERT_THAT(read, Succeeds());
  EXPECT_EQ(json::to_compact(kv::test::reply_tree(*read)), json::to_compact(report));
}

TEST(BenchSession, J1939FramesGoOutAsAReplayOfOnePass) {
  BenchApp b;
  bench_connect_loopback(*b.app, {loopback_config(1)});
  const std::string config = R"("config":{"channel":1,"pgn":65265,"source":128,"destination":255,)"
                             R"("priority":6,"data":[1,2,3,4,5,6,7,8]})";
  ASSERT_THAT(b.call("bench_j1939_send", "{" + config + "}"), Succeeds());
  ASSERT_TRUE(b.wait_for([](const json::Value& s) {
    const json::Value* replay = s.find("replay");
    return replay->is_object() && !replay->find("active")->as_bool() &&
           s.find("count")->as_uint() == 2;
  }));
  const json::Value status = b.status();
  EXPECT_EQ(status.find("replay")->find("sent")->as_uint(), 1u);
  const json::Value& sent = status.find("frames")->as_array()[1];
  EXPECT_EQ(sent.find("source")->as_string(), "回灌 · ");
  EXPECT_TRUE(sent.find("key")->find("extended")->as_bool());
  EXPECT_THAT(b.call("bench_j1939_claim", "{" + config + "}"), FailsWith("缺少 NAME"));
  EXPECT_THAT(b.call("bench_j1939_send", R"({"config":"x"})"),
              FailsWith(HasSubstr("invalid type")));
}

TEST(BenchTable, UnknownNamesAndTheReviewGuard) {
  BenchApp b;
  EXPECT_THAT(b.call("bench_nothing"), FailsWith("未知台架操作 bench_nothing"));
  start_review(*b.app);
  EXPECT_THAT(b.call("bench_nothing"), FailsWith("请先退出证据回看或虚拟测试"));
  EXPECT_THAT(b.call("bench_send"), FailsWith("请先退出证据回看或虚拟测试"));
  for (const char* free :
       {"bench_status", "bench_stop", "bench_disconnect", "bench_diagnostic_status", "bench_scan"})
    EXPECT_THAT(b.call(free), Succeeds()) << free;
}

TEST(BenchTable, DiagnosticNeedsASendableTransmitChannel) {
  BenchApp b;
  bench_connect_loopback(*b.app, {loopback_config(1, false), loopback_config(2, true, true)});
  const std::string base = R"({"config":{"rx":{"channel":1,"id":2024},"data":[34,241,144],)"
                           R"("timeout_ms":500,)";
  EXPECT_THAT(
      b.call("bench_diagnostic", R"({"config":{"rx":{"channel":2,"id":2024},"data":[34,241,144],)"
                                 R"("timeout_ms":500,"tx":{"channel":2,"id":2016}}})"),
      FailsWith("监听通道禁止发送"));
  EXPECT_THAT(b.call("bench_diagnostic", base + R"("tx":{"channel":1,"id":2016},"fd":true}})"),
              FailsWith("目标通道未启用 CAN FD"));
  ASSERT_THAT(b.call("bench_diagnostic", base + R"("tx":{"channel":1,"id":2016}}})"), Succeeds());
  EXPECT_TRUE(b.status().find("diagnostic_active")->as_bool());
  EXPECT_THAT(b.call("bench_diagnostic", base + R"("tx":{"channel":1,"id":2016}}})"),
              FailsWith("请先结束诊断事务"));
  auto st = b.call("bench_diagnostic_status");
  ASSERT_THAT(st, Succeeds());
  EXPECT_TRUE(st->is_object());
}

}  // namespace
}  // namespace kv::app
