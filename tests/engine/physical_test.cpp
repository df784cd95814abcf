// The runtime's physical channel on a scripted PCAN session: the connect, the status polls, the
// device reads and their time stamps, jobs written to the device, the queue reset of a stop of
// all sends, the port check and the disconnects.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>

#include "engine/capture_thread.h"
#include "engine/jobs.h"
#include "engine/physical.h"
#include "json/writer.h"
#include "runtime_support.h"
#include "support/case_name.h"

namespace kv::engine {
namespace {

using namespace testing;
using ::testing::ElementsAre;

// What the scripted session answers, and what was asked of it.
struct Script {
  std::deque<Result<PcanRead>> reads;     // then Empty
  std::deque<Result<uint32_t>> statuses;  // then 0
  Result<void> reset_result;
  int fail_write_at = -1;  // the index of the write that fails
  std::vector<std::string> calls;
  std::vector<uint64_t> read_times;
  std::vector<Frame> written;
  bool closed = false;
};

class FakeSession final : public PcanSession {
 public:
  explicit FakeSession(std::shared_ptr<Script> s) : s_(std::move(s)) {}
  ~FakeSession() override { s_->closed = true; }
  Result<uint32_t> get_status() override {
    s_->calls.push_back("status");
    if (s_->statuses.empty()) return 0u;
    auto r = s_->statuses.front();
    s_->statuses.pop_front();
    return r;
  }
  Result<void> reset() override {
    s_->calls.push_back("reset");
    return s_->reset_result;
  }
  Result<PcanRead> read(uint64_t now_us) override {
    s_->calls.push_back("read");
    s_->read_times.push_back(now_us);
    if (s_->reads.empty()) return PcanRead{};
    auto r = s_->reads.front();
    s_->reads.pop_front();
    return r;
  }
  Result<void> write(const Frame& f) override {
    s_->calls.push_back("write");
    if (static_cast<int>(s_->written.size()) == s_->fail_write_at) return fail("发送队列已满");
    s_->written.push_back(f);
    return {};
  }

 private:
  std::shared_ptr<Script> s_;
};

// A runtime whose opener hands out scripted sessions and notes the ports it was asked for.
struct Physical {
  std::shared_ptr<Script> script = std::make_shared<Script>();
  bool echo = false;
  std::vector<Port> opened;
  Rig rig{kCaptureCapacity, [this](const Port& p) -> Result<OpenedPcan> {
            opened.push_back(p);
            return OpenedPcan{std::make_unique<FakeSession>(script), echo};
          }};
  Runtime& rt = rig.rt;

  void connect_as(Mode mode, bool device_clock = false, bool fd = false) {
    Port p = port_of(mode, 1, 0x51);
    p.device_clock = device_clock;
    p.fd = fd;
    rt.engine.fd = fd;
    ASSERT_THAT(connect(rt, p), Succeeds());
  }
  void add_frame(std::optional<uint64_t> device_us, uint32_t id = 0x10) {
    PcanRead r;
    r.kind = PcanRead::Kind::Frame;
    r.frame.key = Key{1, id, false};
    r.frame.dir = Dir::Rx;
    r.frame.set_original(device_us);
    r.frame.source = SharedText("PCAN-USB");
    script->reads.push_back(r);
  }
  void add(PcanRead::Kind kind, uint32_t flags = 0) {
    PcanRead r;
    r.kind = kind;
    r.flags = flags;
    script->reads.push_back(r);
  }
  std::vector<Frame> frames() {
    std::vector<Frame> out;
    for (Capture& c : rig.take())
      if (Frame* f = std::get_if<Frame>(&c)) out.push_back(std::move(*f));
    return out;
  }
};

TEST(PhysicalConnect, OpensTheChannelAndReportsIt) {
  for (Mode mode : {Mode::Hardware, Mode::Monitor}) {
    Physical p;
    p.echo = true;
    Port port = port_of(mode, 3, 0x509);
    port.fd = true;
    port.rate = 1000;
    ASSERT_THAT(connect(p.rt, port), Succeeds());
    ASSERT_EQ(p.opened.size(), 1u);
    EXPECT_EQ(p.opened[0].port, 0x509);
    ASSERT_TRUE(p.rt.pcan);
    EXPECT_EQ(json::to_compact(write_pcan_json(*p.rt.pcan)),
              std::string(R"({"data_rate":2000,"echo":true,"echoed":0,"overruns":0,"port":1289,)") +
                  R"("rate":1000,"resets":0,"silent":)" +
                  (mode == Mode::Monitor ? "true" : "false") + R"(,"state":"正常","warnings":0})");
    EXPECT_THAT(p.rig.event_names(),
                ElementsAre(std::string("PCAN 0x509 · CAN 3 · 1000 kbit/s · ") +
                            (mode == Mode::Monitor ? "硬件静默" : "物理收发")));
  }
}

TEST(PhysicalConnect, ClassicChannelsHaveNoDataRate) {
  Physical p;
  p.connect_as(Mode::Hardware);
  EXPECT_TRUE(write_pcan_json(*p.rt.pcan).find("data_rate")->is_null());
}

TEST(PhysicalStep, ReadsAtMost512ResultsPerStep) {
  Physical p;
  p.connect_as(Mode::Monitor);
  for (int i = 0; i < 300; ++i) p.add_frame(std::nullopt);
  for (int i = 0; i < 200; ++i) p.add(PcanRead::Kind::Echo);
  for (int i = 0; i < 100; ++i) p.add_frame(std::nullopt);
  ASSERT_THAT(p.rig.step(1), Succeeds());
  EXPECT_EQ(p.frames().size(), 312u);  // 300 frames, 200 echoes, 12 frames
  EXPECT_EQ(p.rt.pcan->channel.echoed, 200u);
  EXPECT_EQ(p.script->reads.size(), 88u);
  ASSERT_THAT(p.rig.step(1), Succeeds());
  EXPECT_EQ(p.frames().size(), 88u);
  EXPECT_EQ(p.rt.received, 400u);
}

TEST(PhysicalStep, PollsTheStatusEvery100Milliseconds) {
  Physical p;
  p.connect_as(Mode::Monitor);
  std::vector<uint64_t> polls;
  for (int ms = 0; ms < 35; ++ms) {
    const size_t before = p.script->calls.size();
    ASSERT_THAT(p.rig.step(10), Succeeds());
    if (std::find(p.script->calls.begin() + before, p.script->calls.end(), "status") !=
        p.script->calls.end())
      polls.push_back(p.rt.engine.now);
  }
  EXPECT_THAT(polls, ElementsAre(100, 200, 300));
}

TEST(PhysicalStep, HostTimesAndTheDeviceClock) {
  Physical p;
  p.connect_as(Mode::Monitor, true);
  p.add_frame(5'000'000);
  p.add_frame(5'000'250);
  p.add_frame(5'000'250);  // an equal device time is accepted
  ASSERT_THAT(p.rig.step(2.5), Succeeds());
  const std::vector<Frame> f = p.frames();
  ASSERT_EQ(f.size(), 3u);
  EXPECT_EQ(f[0].us, 2500u);  // the first keeps the host time of its read
  EXPECT_EQ(f[1].us, 2750u);
  EXPECT_EQ(f[2].us, 2750u);
  EXPECT_EQ(f[1].original(), 5'000'250u);
  EXPECT_THAT(p.script->read_times, ::testing::Each(2500u));
  EXPECT_EQ(p.rt.engine.now, 2u);
}

TEST(PhysicalStep, WithoutTheDeviceClockFramesKeepTheSessionsTime) {
  Physical p;
  p.connect_as(Mode::Monitor);
  p.add_frame(99);
  p.script->reads.back()->frame.us = 1234;
  ASSERT_THAT(p.rig.step(3), Succeeds());
  EXPECT_EQ(p.frames().at(0).us, 1234u);
}

struct StampCase {
  const char* what;
  std::vector<std::optional<uint64_t>> device;
  const char* expected;
};

const StampCase kStamps[] = {
    {"one microsecond back", {100, 99}, "设备时间戳回退，采集已中断"},
    {"no device time", {100, std::nullopt}, "缺少设备时间"},
    {"sum beyond 64 bits", {0, UINT64_MAX}, "设备时间戳溢出"},
    {"at 2^53", {0, (uint64_t{1} << 53) - 1000}, "设备时间戳超出范围"},
    {"just below 2^53", {0, (uint64_t{1} << 53) - 1001}, nullptr},
};

class DeviceStamps : public ::testing::TestWithParam<StampCase> {};

TEST_P(DeviceStamps, EndTheCaptureWhenTheyCannotBePlaced) {
  const StampCase& c = GetParam();
  Physical p;
  p.connect_as(Mode::Monitor, true);
  for (auto d : c.device) p.add_frame(d);
  const Result<void> r = p.rig.step(1);  // host time 1000 µs at the first read
  if (!c.expected) {
    EXPECT_THAT(r, Succeeds());
    return;
  }
  EXPECT_THAT(r, FailsWith(c.expected));
}

INSTANTIATE_TEST_SUITE_P(Table, DeviceStamps, ::testing::ValuesIn(kStamps),
                         kv::test::NameFromWhat());

TEST(PhysicalStep, AFailedStepEndsTheConnectionThroughTheCaptureThread) {
  Physical p;
  p.connect_as(Mode::Monitor, true);
  p.add_frame(100);
  p.add_frame(99);
  p.rig.clock->advance(std::chrono::milliseconds(1));
  EXPECT_EQ(capture_pass(p.rt), kOfflineRest);
  EXPECT_EQ(p.rt.error, "设备时间戳回退，采集已中断");
  EXPECT_EQ(p.rt.interruptions, 1u);
  EXPECT_EQ(p.rt.lost, 1u);
  EXPECT_THAT(p.rig.event_names(),
              ElementsAre("PCAN 0x51 · CAN 1 · 500 kbit/s · 硬件静默",
                          "采集中断 · 设备时间戳回退，采集已中断", "通道断开"));
  EXPECT_TRUE(p.script->closed);
  EXPECT_TRUE(p.rt.pcan);  // kept until the next connect or reset
}

TEST(PcanStatusFlags, CheckedAsTheChannelAllows) {
  struct Case {
    uint32_t flags;
    bool silent;
    const char* event;  // none: no event
    const char* error;  // none: accepted
  };
  const Case cases[] = {
      {0, false, nullptr, nullptr},
      {0x2, true, "PCAN · 接收溢出 (0x00000002)", nullptr},
      {0x2, false, nullptr, "PCAN-Basic 接收溢出 (0x00000002)"},
      {0x4, true, "PCAN · 总线错误警告 (0x00000004)", nullptr},
      {0x40010, true, "PCAN · Bus-Off，请检查接线与波特率 (0x00040010)", nullptr},
      {0x80, true, nullptr, "PCAN-Basic 发送队列已满 (0x00000080)"},
      {0x400, true, nullptr, "PCAN-Basic 通道已占用 (0x00000400)"},
      {0x1C00, true, nullptr, "PCAN-Basic 设备或通道无效，请检查 USB 连接 (0x00001C00)"},
      {0x4000000, true, nullptr, "PCAN-Basic 通道未初始化或已断开 (0x04000000)"},
      {0x20000, true, nullptr, "PCAN-Basic 驱动错误 (0x00020000)"},
  };
  for (const Case& c : cases) {
    PcanState s;
    s.silent = c.silent;
    auto r = check_pcan_status(s, c.flags);
    if (c.error) {
      EXPECT_THAT(r, FailsWith(c.error)) << c.flags;
    } else {
      ASSERT_TRUE(r) << c.flags;
      EXPECT_EQ(r->value_or(""), c.event ? c.event : "") << c.flags;
    }
    EXPECT_EQ(s.warnings, c.flags ? 1u : 0u) << c.flags;
    EXPECT_EQ(s.overruns, (c.flags & 0x42) ? 1u : 0u) << c.flags;
  }
  // The same state again is no change, except an overrun; back to 0 is reported.
  PcanState s;
  s.silent = true;
  ASSERT_TRUE(check_pcan_status(s, 0x4));
  EXPECT_FALSE(*check_pcan_status(s, 0x4));
  EXPECT_EQ(*check_pcan_status(s, 0x2), "PCAN · 接收溢出 (0x00000002)");
  EXPECT_EQ(*check_pcan_status(s, 0x2), "PCAN · 接收溢出 (0x00000002)");
  EXPECT_EQ(*check_pcan_status(s, 0), "PCAN · 正常 (0x00000000)");
  EXPECT_EQ(s.warnings, 3u);
  EXPECT_EQ(s.overruns, 2u);
  EXPECT_EQ(s.state, "正常");
}

TEST(PhysicalStep, OverrunsAreLossesAndStatusReportsAreEvents) {
  Physical p;
  p.connect_as(Mode::Monitor);
  p.script->statuses.push_back(0x2u);
  p.add(PcanRead::Kind::Status, 0x4);
  ASSERT_THAT(p.rig.step(100), Succeeds());
  EXPECT_EQ(p.rt.lost, 1u);
  EXPECT_EQ(p.rt.pcan->channel.overruns, 1u);
  EXPECT_EQ(p.rt.pcan->channel.state, "总线错误警告");
  EXPECT_THAT(p.rig.event_names(),
              ElementsAre("PCAN 0x51 · CAN 1 · 500 kbit/s · 硬件静默",
                          "PCAN · 接收溢出 (0x00000002)", "PCAN · 总线错误警告 (0x00000004)"));
  // A transmitting channel tolerates nothing: the overrun still counts as a loss.
  Physical q;
  q.connect_as(Mode::Hardware);
  q.script->statuses.push_back(0x2u);
  EXPECT_THAT(q.rig.step(100), FailsWith("PCAN-Basic 接收溢出 (0x00000002)"));
  EXPECT_EQ(q.rt.lost, 1u);
  q.script->statuses.push_back(fail("PCAN-Basic 驱动错误 (0x00000001)"));
  EXPECT_THAT(q.rig.step(100), FailsWith("PCAN-Basic 驱动错误 (0x00000001)"));
}

TEST(PhysicalStep, JobsAreWrittenToTheDeviceWithHostTimes) {
  Physical p;
  p.connect_as(Mode::Hardware);
  Task t = task("tx", 0x100, "01", 10, 3);
  ASSERT_THAT(start_job(p.rt.engine, t, false, true, 1, nullptr), Succeeds());
  for (double ms : {0.5, 10.2, 10.0, 10.7}) ASSERT_THAT(p.rig.step(ms), Succeeds());
  ASSERT_EQ(p.script->written.size(), 3u);
  const std::vector<Frame> f = p.frames();
  ASSERT_EQ(f.size(), 3u);
  EXPECT_THAT(std::vector<uint64_t>({f[0].us, f[1].us, f[2].us}), ElementsAre(500, 10'700, 20'700));
  EXPECT_EQ(f[1].original(), 10'700u);
  const Job& j = job_named(p.rt.engine, "tx");
  EXPECT_EQ(j.sent, 3u);
  EXPECT_EQ(j.interval_us, 10'000u);
  EXPECT_EQ(j.min_us, 10'000u);
  EXPECT_EQ(j.max_us, 10'200u);
  EXPECT_EQ(p.rt.submitted, 3u);
}

TEST(PhysicalStep, AFailedWriteStopsTheJobsAndKeepsWhatWasWritten) {
  Physical p;
  p.connect_as(Mode::Hardware);
  ASSERT_THAT(start_job(p.rt.engine, task("a", 0x100), false, true, 1, nullptr), Succeeds());
  ASSERT_THAT(start_job(p.rt.engine, task("b", 0x2AB), false, true, 1, nullptr), Succeeds());
  p.script->fail_write_at = 1;
  EXPECT_THAT(p.rig.step(1), FailsWith("b · 0x2AB 下发失败: 发送队列已满"));
  EXPECT_EQ(p.frames().size(), 1u);  // a's frame is on the bus
  EXPECT_EQ(job_named(p.rt.engine, "b").last_error, "b · 0x2AB 下发失败: 发送队列已满");
  EXPECT_FALSE(job_named(p.rt.engine, "a").active);
  // The capture thread ends the connection; the jobs stay visible.
  disconnect_with_error(p.rt, "b · 0x2AB 下发失败: 发送队列已满");
  EXPECT_TRUE(p.rt.unknown);  // submitted, never echoed
  EXPECT_EQ(p.rt.engine.mode, Mode::Offline);
  EXPECT_EQ(p.rt.engine.jobs.size(), 2u);
}

TEST(PhysicalStep, ReceivedFramesReachTheJobsTriggers) {
  Physical p;
  p.connect_as(Mode::Hardware);
  Task answer = task("answer", 0x200);
  answer.trigger = Key{1, 0x10, false};
  ASSERT_THAT(start_job(p.rt.engine, answer, false, true, 1, nullptr), Succeeds());
  p.add_frame(std::nullopt, 0x10);
  ASSERT_THAT(p.rig.step(1), Succeeds());
  ASSERT_EQ(p.script->written.size(), 1u);
  EXPECT_EQ(p.script->written[0].key.id, 0x200u);
}

TEST(AllStop, ResetsTheDeviceQueuesOnlyWhenSubmittedFramesMayBeStuck) {
  struct Case {
    const char* what;
    Mode mode;
    bool echo;
    int echoes;
    std::vector<std::string> events;  // of the first stop
  };
  const Case cases[] = {
      {"all echoed", Mode::Hardware, true, 2, {}},
      {"echo off", Mode::Hardware, false, 0, {"全停 · 已清空 PCAN 收发队列，可能有采集缺口"}},
      {"one echo missing",
       Mode::Hardware,
       true,
       1,
       {"全停 · 已清空 PCAN 收发队列，可能有采集缺口"}},
      {"silent", Mode::Monitor, false, 0, {}},
  };
  for (const Case& c : cases) {
    Physical p;
    p.echo = c.echo;
    p.connect_as(c.mode);
    p.rig.take();
    p.rt.submitted = 2;
    p.rt.pcan->channel.echoed = c.echoes;
    const uint64_t generation = p.rt.generation;
    all_stop(p.rt);
    EXPECT_EQ(p.rig.event_names(), c.events) << c.what;
    EXPECT_EQ(p.rt.unknown, !c.events.empty()) << c.what;
    EXPECT_EQ(p.rt.pcan->resets, c.events.empty() ? 0u : 1u) << c.what;
    all_stop(p.rt);  // no new submission: nothing but the generation
    EXPECT_TRUE(p.rig.event_names().empty()) << c.what;
    EXPECT_EQ(p.rt.generation, generation + 2) << c.what;
  }
}

TEST(AllStop, AFailedResetIsAnEventAndTheConnectionsError) {
  Physical p;
  p.connect_as(Mode::Hardware);
  p.rig.take();
  p.rt.submitted = 1;
  p.script->reset_result = fail("PCAN-Basic 驱动错误 (0x00000001)");
  all_stop(p.rt);
  EXPECT_THAT(p.rig.event_names(),
              ElementsAre("全停 · 清空 PCAN 队列失败 · PCAN-Basic 驱动错误 (0x00000001)"));
  EXPECT_EQ(p.rt.error, "全停 · 清空 PCAN 队列失败 · PCAN-Basic 驱动错误 (0x00000001)");
  EXPECT_EQ(p.rt.pcan->resets, 0u);
}

TEST(CheckPcanPort, OnlyTheOpenTransmittingChannel) {
  Physical p;
  EXPECT_THAT(check_pcan_port(p.rt, 0x51), FailsWith("请重新确认 PCAN 端口"));
  p.connect_as(Mode::Hardware);
  EXPECT_THAT(check_pcan_port(p.rt, 0x51), Succeeds());
  EXPECT_THAT(check_pcan_port(p.rt, 0x52), FailsWith("请重新确认 PCAN 端口"));
  EXPECT_THAT(check_pcan_port(p.rt, std::nullopt), FailsWith("请重新确认 PCAN 端口"));
  disconnect(p.rt);
  EXPECT_THAT(check_pcan_port(p.rt, 0x51), FailsWith("请重新确认 PCAN 端口"));
  Physical silent;
  silent.connect_as(Mode::Monitor);
  EXPECT_THAT(check_pcan_port(silent.rt, 0x51), FailsWith("请重新确认 PCAN 端口"));
}

TEST(HardwareDisconnect, KeepsTheJobsAndThePcanStatus) {
  Physical p;
  p.connect_as(Mode::Hardware);
  ASSERT_THAT(start_job(p.rt.engine, task("tx", 0x100), false, true, 1, nullptr), Succeeds());
  ASSERT_THAT(p.rig.step(1), Succeeds());
  disconnect(p.rt);
  EXPECT_TRUE(p.script->closed);
  const json::Value bus = *runtime_status(p.rt).find("bus");
  EXPECT_EQ(bus.find("mode")->as_string(), "offline");
  ASSERT_EQ(bus.find("jobs")->as_array().size(), 1u);
  EXPECT_EQ(bus.find("jobs")->as_array()[0].find("sent")->as_uint(), 1u);
  EXPECT_FALSE(bus.find("jobs")->as_array()[0].find("active")->as_bool());
  EXPECT_FALSE(runtime_status(p.rt).find("pcan")->is_null());
  // The step of a channel whose session went away.
  p.rt.engine.mode = Mode::Hardware;
  EXPECT_THAT(runtime_step(p.rt), FailsWith("物理通道未连接"));
  p.rt.pcan.reset();
  EXPECT_THAT(runtime_step(p.rt), FailsWith("未绑定物理设备"));
}

TEST(HardwareDisconnect, AnErrorMarksTheActiveJobsAndUnconfirmedFrames) {
  Physical p;
  p.echo = true;
  p.connect_as(Mode::Hardware);
  ASSERT_THAT(start_job(p.rt.engine, task("tx", 0x100), false, true, 1, nullptr), Succeeds());
  ASSERT_THAT(p.rig.step(1), Succeeds());
  disconnect_with_error(p.rt, "USB 断开");
  EXPECT_TRUE(p.rt.unknown);
  EXPECT_EQ(job_named(p.rt.engine, "tx").last_error, "USB 断开");
}

}  // namespace
}  // namespace kv::engine
