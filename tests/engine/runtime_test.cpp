// The connection runtime on a standing clock: connecting and its refusals, the virtual clock and
// its rate, the simulated monitor, the bounded capture queue with its overflow report, the
// recording, the disconnects and the reset.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <thread>

#include "engine/jobs.h"
#include "engine/scene.h"
#include "formats/log.h"
#include "json/writer.h"
#include "record_file.h"
#include "runtime_support.h"
#include "support/case_name.h"
#include "support/scratch.h"
#include "wire_support.h"

namespace kv::engine {
namespace {

using namespace testing;
using ::testing::ElementsAre;

struct ConnectCase {
  const char* what;
  bool connected_before;
  Port port;
  // Null means that the connect must succeed.
  const char* expected;
};

// Each refused row is built to reach one check: channel 257 fails the range, while 256 passes it
// and is refused later with the message that virtual channel 2 also gets. The connected row uses
// an otherwise valid port, so the earlier connection is the sole cause of its refusal.
const ConnectCase kConnects[] = {
    {"already connected", true, port_of(Mode::Virtual), "请先断开当前通道"},
    {"channel 0", false, port_of(Mode::Virtual, 0), "通道无效"},
    {"channel 257", false, port_of(Mode::Virtual, 257), "通道无效"},
    {"channel 256 passes the range", false, port_of(Mode::Virtual, 256),
     "请使用虚拟总线入口，通道在各任务中指定"},
    {"no mode", false, port_of(Mode::Offline), "请选择连接方式"},
    {"a port on the virtual bus", false, port_of(Mode::Virtual, 1, 0x51), "物理与虚拟通道必须隔离"},
    {"a port the opener refuses", false, port_of(Mode::Hardware, 1, 0x51), "尚未提供 · PCAN"},
    {"hardware without a port", false, port_of(Mode::Hardware),
     "请使用虚拟总线入口，通道在各任务中指定"},
    {"virtual channel 2", false, port_of(Mode::Virtual, 2),
     "请使用虚拟总线入口，通道在各任务中指定"},
    {"virtual channel 1", false, port_of(Mode::Virtual), nullptr},
    {"simulated monitor", false, port_of(Mode::Monitor), nullptr},
};

class Connect : public ::testing::TestWithParam<ConnectCase> {};

TEST_P(Connect, RefusesInOrderAndChangesNothing) {
  const ConnectCase& c = GetParam();
  // This opener refuses each port it is given, so the hardware row with a handle gets as far as
  // opening and no device is touched.
  Rig rig(kCaptureCapacity,
          [](const Port&) -> Result<OpenedPcan> { return fail("尚未提供 · PCAN"); });
  if (c.connected_before) rig.connect_virtual();
  // A non-zero count makes both outcomes visible: a refusal must leave 3, a successful connect
  // must clear it to 0.
  rig.rt.lost = 3;
  const uint64_t generation = rig.rt.generation;
  const Mode mode = rig.rt.engine.mode;
  const Result<void> r = connect(rig.rt, c.port);
  if (c.expected) {
    EXPECT_THAT(r, FailsWith(c.expected));
    EXPECT_EQ(rig.rt.generation, generation);
    EXPECT_EQ(rig.rt.engine.mode, mode);
    EXPECT_EQ(rig.rt.lost, 3u);
    return;
  }
  ASSERT_THAT(r, Succeeds());
  EXPECT_EQ(rig.rt.generation, generation + 1);
  EXPECT_EQ(rig.rt.engine.mode, c.port.mode);
  EXPECT_EQ(rig.rt.engine.rate, 1.0);
  EXPECT_EQ(rig.rt.lost, 0u);
  EXPECT_FALSE(rig.rt.pcan);
  EXPECT_TRUE(rig.take().empty());  // a connect without a port reports nothing
}

INSTANTIATE_TEST_SUITE_P(Table, Connect, ::testing::ValuesIn(kConnects), kv::test::NameFromWhat());

TEST(VirtualClock, ElapsedTimeTimesTheRateUpTo500Milliseconds) {
  struct Case {
    double rate;
    std::vector<double> steps_ms;
    uint64_t now;
  };
  // Elapsed time is capped at 500 ms per step, so 2000 + 2000 gives 1000. Three steps of 0.4 make
  // 1.2: now becomes 1 and 0.2 is left over. Ten additions of 0.1 in double end just below 1, so
  // cutting off that sum would leave now at 0; the row with nine steps shows that 0.9 is not
  // rounded up.
  const Case cases[] = {
      {1.0, {2000, 2000}, 1000},  // capped per step
      {1.0, {0.4, 0.4, 0.4}, 1},  // fractions carry over
      {10.0, {1, 1, 1}, 30},
      {0.1, std::vector<double>(10, 1.0), 1},  // the tenth step advances one millisecond
      {0.1, std::vector<double>(9, 1.0), 0},
      {2.5, {1, 1}, 5},
  };
  for (const Case& c : cases) {
    Rig rig;
    rig.connect_virtual();
    ASSERT_THAT(set_clock(rig.rt, c.rate, false), Succeeds());
    for (double ms : c.steps_ms) ASSERT_THAT(rig.step(ms), Succeeds());
    EXPECT_EQ(rig.rt.engine.now, c.now) << c.rate << " × " << c.steps_ms.size();
  }
}

TEST(VirtualClock, PausedOrOfflineStepsDiscardTheirTime) {
  Rig rig;
  ASSERT_THAT(rig.step(50), Succeeds());  // offline
  rig.connect_virtual();
  ASSERT_THAT(set_clock(rig.rt, 1, true), Succeeds());
  ASSERT_THAT(rig.step(50), Succeeds());
  ASSERT_THAT(set_clock(rig.rt, 1, false), Succeeds());
  // The 100 ms that passed offline and paused are gone: if a step had kept them for later, now
  // would exceed 3 here.
  ASSERT_THAT(rig.step(3), Succeeds());
  EXPECT_EQ(rig.rt.engine.now, 3u);
}

TEST(VirtualClock, TheClockActionChecksBeforeItChanges) {
  Rig rig;
  EXPECT_THAT(set_clock(rig.rt, 1, false), FailsWith("只能调整虚拟时钟"));
  rig.connect_virtual();
  // 1.0 comes last and each call pauses, which sets the state the next loop checks. The bad calls
  // ask for an unpaused clock, so changing the pause before checking the rate would show.
  for (double ok : {0.1, 10.0, 1.0}) EXPECT_THAT(set_clock(rig.rt, ok, true), Succeeds()) << ok;
  // NaN compares false with both limits, so a test for below 0.1 or above 10 would let it pass.
  for (double bad : {0.09, 10.5, std::nan("")}) {
    EXPECT_THAT(set_clock(rig.rt, bad, false), FailsWith("倍速超出范围")) << bad;
    EXPECT_EQ(rig.rt.engine.rate, 1.0);
    EXPECT_TRUE(rig.rt.engine.paused);
  }
}

TEST(VirtualClock, StepClockNeedsAPausedVirtualBus) {
  Rig rig;
  rig.connect_virtual();
  for (uint64_t ticks : {0, 101, 5})  // 5: the bus runs
    EXPECT_THAT(step_clock(rig.rt, ticks), FailsWith("请在暂停的虚拟总线上推进 1–100 ms"));
  rig.rt.engine.paused = true;
  ASSERT_THAT(step_clock(rig.rt, 100), Succeeds());
  EXPECT_EQ(rig.rt.engine.now, 100u);
  EXPECT_FALSE(rig.rt.engine.paused);  // nothing holds the pause
  ASSERT_THAT(start_simulation(rig.rt.engine, motor_db(), std::nullopt,
                               std::vector<Task>{node("n", 0x10)}, std::nullopt),
              Succeeds());
  // Starting paused runs the present millisecond without moving now, so the node has sent once at
  // 100. The three steps below add 101 to 103, which makes 4, and unlike on the empty bus above
  // the clock stays paused afterwards.
  ASSERT_THAT(start_clock(rig.rt, true), Succeeds());
  EXPECT_EQ(rig.rt.engine.now, 100u);  // the current millisecond ran once
  EXPECT_TRUE(rig.rt.engine.paused);
  ASSERT_THAT(step_clock(rig.rt, 3), Succeeds());
  EXPECT_EQ(rig.rt.engine.now, 103u);
  EXPECT_TRUE(rig.rt.engine.paused);
  EXPECT_EQ(job_named(rig.rt.engine, "n").sent, 4u);  // at 100, 101, 102, 103
}

TEST(VirtualClock, StartClockIsForTheVirtualBusOnly) {
  Rig rig;
  ASSERT_THAT(connect(rig.rt, port_of(Mode::Monitor)), Succeeds());
  EXPECT_THAT(start_clock(rig.rt, false), FailsWith("仅支持虚拟时钟"));
}

TEST(VirtualClock, ARunningSceneIsNotPausedWithoutTheRequest) {
  Rig rig;
  rig.connect_virtual();
  ASSERT_THAT(start_simulation(rig.rt.engine, motor_db(), std::nullopt,
                               std::vector<Task>{node("n", 0x10)}, std::nullopt),
              Succeeds());
  ASSERT_THAT(start_clock(rig.rt, false), Succeeds());
  EXPECT_FALSE(rig.rt.engine.paused);
}

TEST(SimulatedMonitor, OneStatusFramePerNew10MillisecondSlot) {
  Rig rig;
  ASSERT_THAT(connect(rig.rt, port_of(Mode::Monitor)), Succeeds());
  std::vector<uint64_t> times;
  // Slots are now / 10: 4 and 8 lie in slot 0, which gives no frame, 12 in slot 1, 37 and 38 in
  // slot 3. The skipped slot 2 is not made up for, so the long step yields a single frame, stamped
  // with the current time (37'000) and not with the slot's start (30'000).
  for (double ms : {4.0, 4.0, 4.0, 25.0, 1.0}) {  // 4, 8, 12, 37, 38
    ASSERT_THAT(rig.step(ms), Succeeds());
    for (const Capture& c : rig.take()) {
      const Frame& f = std::get<Frame>(c);
      EXPECT_EQ(f.key, (Key{1, 0x181, false}));
      EXPECT_EQ(f.data, (Payload{0xB8, 0x0B, 0x2A, 0, 0, 0, 0, 0}));
      EXPECT_EQ(f.source, "模拟监听");
      EXPECT_EQ(f.original(), f.us);
      times.push_back(f.us);
    }
  }
  EXPECT_THAT(times, ElementsAre(12'000, 37'000));
  EXPECT_EQ(rig.rt.engine.now, 38u);
  EXPECT_EQ(rig.rt.received, 2u);
}

TEST(CaptureQueue, ARunOfRefusalsIsReportedOnceBeforeTheNextAcceptedItem) {
  Rig rig(3);
  rig.connect_virtual();
  Frame f;
  f.key = Key{1, 0x10, false};
  // With room for 3, the frames at 10, 11 and 12 fit and those at 13 and 14 are refused.
  for (int i = 0; i < 5; ++i) {
    rig.rt.engine.now = 10 + i;
    f.dir = i % 2 ? Dir::Tx : Dir::Rx;
    push_capture(rig.rt, f);
  }
  push_capture(rig.rt, formats::new_mark("late", 0));
  // Two frames and the mark were refused, so lost is 3, while dropped counts the two frames.
  // received (Rx at 10, 12 and 14) and submitted (Tx at 11 and 13) include refused frames, so they
  // do not tell how many were captured.
  EXPECT_EQ(rig.rt.lost, 3u);
  EXPECT_EQ(rig.rt.dropped, 2u);
  EXPECT_EQ(rig.rt.received, 3u);
  EXPECT_EQ(rig.rt.submitted, 2u);
  EXPECT_TRUE(rig.rt.overflow);
  EXPECT_EQ(rig.take().size(), 3u);
  rig.rt.engine.now = 40;
  // The overflow report takes a slot of its own in front of this mark, hence two items, and this
  // push ends the overflow.
  push_capture(rig.rt, formats::new_mark("after", 40'000));
  const std::vector<Capture> got = rig.take();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(std::get<Mark>(got[0]).name, "采集队列溢出");
  EXPECT_EQ(std::get<Mark>(got[0]).us, 13'000u);  // the first refusal
  EXPECT_EQ(std::get<Mark>(got[1]).name, "after");
  EXPECT_FALSE(rig.rt.overflow);
}

TEST(CaptureQueue, AFailedVirtualStepKeepsWhatWasDeliveredBeforeIt) {
  Rig rig;
  rig.connect_virtual();
  ASSERT_THAT(
      start_simulation(rig.rt.engine, motor_db(), std::nullopt, std::vector<Task>{node("A", 0x100)},
                       Timing{500, 2000, 0, 0, std::nullopt}),
      Succeeds());
  ASSERT_THAT(start_clock(rig.rt, true), Succeeds());
  rig.take();
  // A frame that no job sent reaches the bus at 3 ms.
  testing::enqueue(*rig.rt.engine.wire,
                   FrameSpec{.id = 0x300, .sender = "ghost", .ready_us = 2900});
  EXPECT_THAT(step_clock(rig.rt, 10), FailsWith("时序任务已丢失"));
  size_t frames = 0;
  for (const Capture& c : rig.take()) frames += std::holds_alternative<Frame>(c);
  // A's frames delivered at 1, 2 and 3 (counted by its job), and the one that ended the step.
  EXPECT_EQ(frames, 4u);
  EXPECT_EQ(job_named(rig.rt.engine, "A").sent, 3u);
  // The pause outlasts a step that ended with an error, just as it does a successful one.
  EXPECT_TRUE(rig.rt.engine.paused);
}

TEST(Recording, NeedsAConnectionAndGetsEveryPushedItem) {
  const kv::test::ScratchDir scratch;
  Rig rig;
  EXPECT_THAT(set_recording(rig.rt, scratch.path("a.asc")), FailsWith("没有连接通道"));
  rig.connect_virtual();
  ASSERT_THAT(set_recording(rig.rt, scratch.path("a.asc")), Succeeds());
  EXPECT_TRUE(is_recording_path(rig.rt, scratch.path("a.asc")));
  // The same file spelled another way must match, so comparing the path text alone is not enough.
  EXPECT_TRUE(is_recording_path(rig.rt, scratch.dir().string() + "/./a.asc"));
  EXPECT_FALSE(is_recording_path(rig.rt, scratch.path("b.asc")));
  Frame f;
  f.key = Key{1, 0x10, false};
  f.source = SharedText("x");
  push_capture(rig.rt, f);
  push_capture(rig.rt, formats::new_mark("m", 0));
  ASSERT_THAT(set_recording(rig.rt, std::nullopt), Succeeds());
  const json::Value s = runtime_status(rig.rt);
  EXPECT_EQ(s.find("saved")->as_uint(), 1u);
  EXPECT_TRUE(s.find("synced")->as_bool());
  EXPECT_FALSE(s.find("recording")->as_bool());
  EXPECT_EQ(s.find("path")->as_string(), scratch.path("a.asc"));
  EXPECT_FALSE(is_recording_path(rig.rt, scratch.path("a.asc")));
}

TEST(Recording, TheStepStopsARecordingWhoseWriterFailed) {
  auto file = std::make_shared<FileScript>();
  file->fail_write = 1;
  Rig rig(kCaptureCapacity, {}, scripted_opener(file));
  rig.connect_virtual();
  ASSERT_THAT(set_recording(rig.rt, "r.asc"), Succeeds());
  push_capture(rig.rt, formats::new_mark("first", 0));
  while (!rig.rt.recorder.writer_gone()) std::this_thread::yield();
  push_capture(rig.rt, formats::new_mark("refused", 0));
  EXPECT_EQ(rig.rt.recorder.status->failed.load(), 2u);
  // The step is what notices the ended writer and stops the recording; the error and the counters
  // stay readable in the status.
  ASSERT_THAT(rig.step(1), Succeeds());
  EXPECT_FALSE(rig.rt.recorder.recording());
  const json::Value s = runtime_status(rig.rt);
  EXPECT_EQ(s.find("writeError")->as_string(), "磁盘已满");
  EXPECT_EQ(s.find("failed")->as_uint(), 2u);
  EXPECT_FALSE(s.find("synced")->as_bool());
  EXPECT_EQ(rig.take().size(), 2u);  // the capture queue got both all the same
}

TEST(Recording, AFullRecorderQueueIsNotedWithTheRuntimesText) {
  auto file = std::make_shared<FileScript>();
  std::promise<void> release;
  auto go = release.get_future().share();
  file->before_flush = [go](size_t lines) {
    if (lines) go.wait();  // the writer stops at its first batch
  };
  Rig rig(kCaptureCapacity, {}, scripted_opener(file));
  rig.connect_virtual();
  // Set before the recording starts, so that its queue is made with this size. The held writer
  // takes in about 256 frames and the queue 2 more, so 400 pushes must overrun them.
  rig.rt.recorder.setup.capacity = 2;
  ASSERT_THAT(set_recording(rig.rt, "r.asc"), Succeeds());
  Frame f;
  f.key = Key{1, 0x10, false};
  for (int i = 0; i < 400; ++i) push_capture(rig.rt, f);
  // The writer is still held, so the error comes from the pushes; its text differs from the one
  // enqueue_record leaves when it is used directly.
  EXPECT_EQ(rig.rt.recorder.status->error(), "记录队列已满或记录线程已停止");
  release.set_value();
  ASSERT_THAT(set_recording(rig.rt, std::nullopt), Succeeds());
  EXPECT_EQ(rig.rt.recorder.status->saved.load() + rig.rt.recorder.status->failed.load(), 400u);
}

TEST(Disconnect, AVirtualChannelEndsWithItsJobsAndItsRecording) {
  const kv::test::ScratchDir scratch;
  Rig rig;
  rig.connect_virtual();
  ASSERT_THAT(start_job(rig.rt.engine, task("A", 0x10), false, true, 1, nullptr), Succeeds());
  ASSERT_THAT(set_recording(rig.rt, scratch.path("r.asc")), Succeeds());
  const uint64_t generation = rig.rt.generation;
  // Gives the disconnect mark a time to show: 7 ms becomes 7000 µs.
  rig.rt.engine.now = 7;
  // The disconnect itself stops and syncs the recording, without a call to set_recording.
  disconnect(rig.rt);
  EXPECT_EQ(rig.rt.engine.mode, Mode::Offline);
  EXPECT_TRUE(rig.rt.engine.jobs.empty());
  EXPECT_EQ(rig.rt.engine.rate, 1.0);
  EXPECT_EQ(rig.rt.generation, generation + 1);
  EXPECT_FALSE(rig.rt.recorder.recording());
  EXPECT_TRUE(rig.rt.recorder.status->synced.load());
  const std::vector<Capture> got = rig.take();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(std::get<Mark>(got[0]).name, "通道断开");
  EXPECT_EQ(std::get<Mark>(got[0]).us, 7000u);
  disconnect(rig.rt);  // offline: nothing
  EXPECT_EQ(rig.rt.generation, generation + 1);
  EXPECT_TRUE(rig.take().empty());
}

TEST(Disconnect, AnErrorIsCountedKeptAndReported) {
  Rig rig;
  rig.connect_virtual();
  // The cause is reported before the disconnect mark. The disconnect leaves the counters and the
  // error text in place for the status, and the next connect clears them.
  disconnect_with_error(rig.rt, "模拟断线");
  EXPECT_EQ(rig.rt.engine.mode, Mode::Offline);
  EXPECT_EQ(rig.rt.interruptions, 1u);
  EXPECT_EQ(rig.rt.lost, 1u);
  EXPECT_EQ(rig.rt.error, "模拟断线");
  EXPECT_THAT(rig.event_names(), ElementsAre("采集中断 · 模拟断线", "通道断开"));
  rig.connect_virtual();
  EXPECT_EQ(rig.rt.error, "");  // a connect empties it
  EXPECT_EQ(rig.rt.interruptions, 0u);
}

TEST(Reset, OnlyAfterAPhysicalConnection) {
  Rig rig;
  rig.connect_virtual();
  disconnect(rig.rt);
  const uint64_t generation = rig.rt.generation;
  reset_runtime(rig.rt);
  EXPECT_EQ(rig.rt.generation, generation);
  // Setting this status is what makes the reset act; after the virtual connection the field was
  // empty and the same call changed nothing.
  rig.rt.pcan = PcanStatus{};
  rig.rt.lost = 4;
  reset_runtime(rig.rt);
  EXPECT_EQ(rig.rt.generation, generation + 1);
  EXPECT_FALSE(rig.rt.pcan);
  EXPECT_EQ(rig.rt.lost, 0u);
  // The rig advances this very clock object, so a reset that made a new one would leave step()
  // without effect.
  EXPECT_EQ(&rig.rt.clock(), rig.clock.get());  // the same clock afterwards
}

TEST(Status, TheStateObject) {
  Rig rig;
  rig.connect_virtual();
  const json::Value s = runtime_status(rig.rt);
  std::vector<std::string> keys;
  for (const auto& [k, v] : s.as_object()) keys.push_back(k);
  // ElementsAre checks the order as well as the names, so a key added to the status needs its
  // place in this list.
  EXPECT_THAT(keys, ElementsAre("bus", "dropped", "error", "failed", "generation", "interruptions",
                                "lost", "path", "pcan", "received", "recording", "saved",
                                "submitted", "synced", "unknown", "writeError"));
  EXPECT_TRUE(s.find("pcan")->is_null());
  // Absent parts appear as null and empty ones as [] or {}; the rate prints as 1.0 and now as 0,
  // so a change of number type also fails here.
  EXPECT_EQ(json::to_compact(*s.find("bus")),
            R"({"channel":1,"fd":false,"formula_error":null,"jobs":[],"mode":"virtual",)"
            R"("motor":null,"now":0,"paused":false,"rate":1.0,"scene_start":null,)"
            R"("variables":{},"wire":null})");
}

}  // namespace
}  // namespace kv::engine
