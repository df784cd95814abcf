#include <gtest/gtest.h>

#include "app/app.h"
#include "app_fixture.h"
#include "json/writer.h"

namespace kv::app {
namespace {

using namespace kv::app::testing;

std::vector<std::string> keys(const json::Value& v) {
  std::vector<std::string> out;
  for (const auto& [k, _] : v.as_object()) out.push_back(k);
  return out;
}

TEST(DeviceActions, BenchScanAnswersWhateverTheSessionDoes) {
  auto app = make_app();
  connect_bench_channel(*app);
  start_review(*app);
  set_mode(*app, Mode::Hardware);
  auto scan = request(*app, "bench_scan");
  ASSERT_THAT(scan, Succeeds());
  EXPECT_EQ(keys(*scan), (std::vector<std::string>{"pcan", "platform", "serial", "socketcan"}));
  EXPECT_EQ(scan->find("platform")->as_string(), "linux");
  EXPECT_EQ(keys(*scan->find("pcan")),
            (std::vector<std::string>{"busy", "message", "ports", "windows"}));
}

TEST(DeviceActions, ScanIsThePeakPartOfTheBenchScan) {
  auto app = make_app();
  auto scan = request(*app, "scan");
  auto bench = request(*app, "bench_scan");
  ASSERT_THAT(scan, Succeeds());
  ASSERT_THAT(bench, Succeeds());
  EXPECT_EQ(json::to_compact(*scan), json::to_compact(*bench->find("pcan")));
}

TEST(DeviceActions, ScanNeedsAnOfflineRuntime) {
  auto app = make_app();
  stop_capture_thread(*app);  // else it may end the hardware mode before the scan
  start_review(*app);
  EXPECT_THAT(request(*app, "scan"), Succeeds());
  for (Mode m : {Mode::Virtual, Mode::Monitor, Mode::Hardware}) {
    set_mode(*app, m);
    EXPECT_THAT(request(*app, "scan"), FailsWith("请断开通道后扫描"));
  }
}

TEST(DeviceActions, FaultHookReachesBothScans) {
  auto app = make_app();
  inject_failure(*app, "bench_scan", {"外层", "根因"});
  EXPECT_THAT(request(*app, "bench_scan"), FailsWith("外层: 根因"));
  inject_failure(*app, "scan", {"扫描失败"});
  EXPECT_THAT(request(*app, "scan"), FailsWith("扫描失败"));
}

}  // namespace
}  // namespace kv::app
