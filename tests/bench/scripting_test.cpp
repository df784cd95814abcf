// The bench's event script: the load checks and the start run, the tick and frame events with
// their state, `emit` and its refusals, the rate window, and a runaway script stopping the bench.
#include "bench/scripting.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "bench/bench.h"
#include "bench_fixture.h"
#include "records/frame_forms.h"
#include "support/fails_with.h"

namespace kv::bench {
namespace {

using kv::test::FailsWith;
using kv::test::Succeeds;
using testing::Bench;
using testing::data_frame;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr const char* kCounter =
    R"(if event.kind == "start" { state.count = 0; } if event.kind == "tick" && state.count < 3 { emit(1, 291, "AB", false, false); state.count += 1; })";

Result<void> load(Bench& bench, std::string_view source, uint64_t interval_ms = 10) {
  return start_bench_script(bench.state, source, interval_ms, bench.state.generation);
}

TEST(Script, TheCounterSendsThreeFramesTenMillisecondsApart) {
  Bench bench;
  ASSERT_THAT(load(bench, kCounter), Succeeds());
  for (int i = 0; i < 10; ++i) {
    bench.advance_us(10'000);
    ASSERT_THAT(tick_bench(bench.state), Succeeds());
  }
  const auto& sent = bench.dev(1).sent;
  ASSERT_EQ(sent.size(), 3u);
  for (const Frame& f : sent) {
    EXPECT_EQ(f.key, (Key{1, 0x123, false}));
    EXPECT_EQ(f.data, Payload{0xAB});
    EXPECT_EQ(f.source, "脚本");
  }
  const auto& kept = bench.state.capture.current;
  EXPECT_EQ(kept[1].us - kept[0].us, 10'000u);
  // start + 10 ticks, every one counted.
  EXPECT_EQ(script_runs(*bench.state.script), 11u);
  EXPECT_EQ(next_bench_deadline(bench.state), bench_instant(bench.state, 110'000));
}

TEST(Script, LoadRefusalsLeaveThePreviousScript) {
  Bench bench;
  struct Case {
    const char* what;
    std::string source;
    uint64_t interval_ms;
    const char* error;  // null: loads
  };
  std::string largest = "// " + std::string(kMaxScriptBytes - 4, 'x') + "\n";
  const Case cases[] = {
      {"interval 0", kCounter, 0, "脚本定时周期须为 1–60000 ms"},
      {"interval 60001", kCounter, 60'001, "脚本定时周期须为 1–60000 ms"},
      {"65537 bytes", largest + " ", 10, "脚本最多 64 KiB"},
      {"65536 bytes", largest, 10, nullptr},
      {"start emits to an unconnected channel",
       R"(if event.kind == "start" { emit(2, 1, "", false, false); })", 10, "目标通道未连接"},
      {"start run fails", R"(let x = 1 / 0;)", 10, "脚本已停用 · "},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(c.source.size() == kMaxScriptBytes, c.what == std::string("65536 bytes"));
    auto r = load(bench, c.source, c.interval_ms);
    if (!c.error) {
      EXPECT_THAT(r, Succeeds()) << c.what;
      continue;
    }
    ASSERT_FALSE(r) << c.what;
    EXPECT_THAT(r.error().joined(), StartsWith(c.error)) << c.what;
  }
  for (const char* source : {"eval(\"1\")", "import \"x\" as y;"}) {
    EXPECT_FALSE(load(bench, source)) << source;
  }
  // The 64 KiB script stayed loaded through the refusals after it.
  ASSERT_TRUE(bench.state.script);
  EXPECT_EQ(script_runs(*bench.state.script), 1u);
}

TEST(Script, ReplacingWaitsForAnEmptyQueueAndStartsAFreshState) {
  Bench bench;
  ASSERT_THAT(load(bench, "state.n = 1;"), Succeeds());
  ASSERT_THAT(load(bench, R"(if event.kind == "start" { emit(1, 1, "", false, false); })"),
              Succeeds());
  EXPECT_THAT(load(bench, kCounter), FailsWith("请先等待待发队列清空或全停，再替换脚本"));
  ASSERT_THAT(tick_bench(bench.state), Succeeds());
  ASSERT_THAT(load(bench, "state.n = 7;"), Succeeds());
  EXPECT_EQ(script::as_int(*bench.state.script->state.find("n")), 7);
}

TEST(Script, StateKeepsWhateverTheScriptAssigns) {
  Bench bench;
  ASSERT_THAT(load(bench, R"(if event.kind == "start" { state = 5; } else { state += 1; })"),
              Succeeds());
  EXPECT_EQ(script::as_int(bench.state.script->state), 5);
  ASSERT_THAT(run_script_event(bench.state, "tick", 0, nullptr), Succeeds());
  EXPECT_EQ(script::as_int(bench.state.script->state), 6);
}

TEST(Script, EventMapOfAFrameIsItsJsonForm) {
  Frame f = data_frame(3, 0x7E8, Payload{1, 2, 3});
  f.us = 12'345;
  f.set_original(99);
  f.set_remote(std::nullopt);
  Frame remote = data_frame(1, 0x10);
  remote.set_remote(3);
  remote.dir = Dir::Tx;
  Frame shorter = data_frame(2, 0x100, Payload{9});
  shorter.dir = Dir::Unknown;
  shorter.source = SharedText("另一个");
  EventShape shape;
  for (const Frame& frame : {f, remote, shorter, f}) {
    auto frame_json = script::from_json(write_frame_json(frame));
    ASSERT_TRUE(frame_json);
    for (auto event : {script_event("frame", frame.us, &frame),
                       script_event(shape, "frame", frame.us, &frame)}) {
      ASSERT_TRUE(event);
      EXPECT_TRUE(*event->find("frame") == *frame_json);
      EXPECT_EQ(script::as_int(*event->find("ms")), static_cast<int64_t>(frame.us / 1000));
      EXPECT_EQ(script::as_text(*event->find("kind")), "frame");
      // The totals the size limits read agree with a value built from scratch.
      EXPECT_EQ(event->find("frame")->sizes().bytes, frame_json->sizes().bytes);
      EXPECT_EQ(event->find("frame")->sizes().elements, frame_json->sizes().elements);
      EXPECT_EQ(event->find("frame")->sizes().entries, frame_json->sizes().entries);
    }
  }
  auto tick = script_event(shape, "tick", 5'000, nullptr);
  ASSERT_TRUE(tick);
  EXPECT_TRUE(tick->find("frame")->is_unit());
  // An event a script holds on to is not changed by the next one.
  auto kept = script_event(shape, "frame", f.us, &f);
  ASSERT_TRUE(kept);
  const script::Value held = *kept;
  ASSERT_TRUE(script_event(shape, "frame", shorter.us, &shorter));
  EXPECT_TRUE(*held.find("frame") == *script::from_json(write_frame_json(f)));
}

TEST(Script, EmitRefusals) {
  struct Case {
    const char* what;
    const char* call;
    const char* error;
  };
  const Case cases[] = {
      {"channel 0", R"(emit(0, 1, "", false, false);)", "脚本通道或 ID 无效"},
      {"channel 257", R"(emit(257, 1, "", false, false);)", "脚本通道或 ID 无效"},
      {"id -1", R"(emit(1, -1, "", false, false);)", "脚本通道或 ID 无效"},
      {"standard id 2048", R"(emit(1, 2048, "", false, false);)", "CAN ID 0x800 超出范围"},
      {"three hex digits", R"(emit(1, 1, "ABC", false, false);)", "HEX 请按完整字节输入"},
      {"not hex", R"(emit(1, 1, "GG", false, false);)", "无效 HEX"},
      {"nine bytes", R"(emit(1, 1, "000000000000000000", false, false);)", "CAN 数据长度非法"},
      {"twelve bytes classic", R"(emit(1, 1, "000000000000000000000000", false, false);)",
       "经典 CAN 不能超过 8 字节"},
      {"33 frames", R"(for i in 0..33 { emit(1, 1, "", false, false); })",
       "每次回调最多发送 32 帧"},
  };
  for (const Case& c : cases) {
    auto s = load_script(c.call);
    ASSERT_THAT(s, Succeeds()) << c.what;
    auto r = call_script(*s, "tick", 0, nullptr);
    ASSERT_FALSE(r) << c.what;
    EXPECT_THAT(r.error().joined(), StartsWith("脚本已停用 · ")) << c.what;
    EXPECT_THAT(r.error().joined(), HasSubstr(c.error)) << c.what;
    EXPECT_EQ(s->runs, 0u) << c.what;
  }
  auto s = load_script(R"(for i in 0..32 { emit(1, 1, "0102", false, false); } state.x = 1;)");
  ASSERT_TRUE(s);
  auto frames = call_script(*s, "tick", 0, nullptr);
  ASSERT_THAT(frames, Succeeds());
  EXPECT_EQ(frames->size(), 32u);
}

TEST(Script, AFailedRunKeepsStateAndSendsNothing) {
  auto s = load_script(
      R"(state.n = 1; emit(1, 1, "", false, false); if event.kind == "tick" { let x = 1 / 0; })");
  ASSERT_TRUE(s);
  ASSERT_TRUE(call_script(*s, "start", 0, nullptr));
  s->state = script::empty_map();
  EXPECT_FALSE(call_script(*s, "tick", 0, nullptr));
  EXPECT_EQ(s->state.find("n"), nullptr);
  EXPECT_TRUE(s->emitted->frames.empty());
}

TEST(Script, ThirtyFramesPerReceivedFrameBreakTheRateWithinASecond) {
  Bench bench;
  ASSERT_THAT(
      load(bench,
           R"(if event.kind == "frame" { for i in 0..30 { emit(1, 5, "", false, false); } })",
           60'000),
      Succeeds());
  int received = 0;
  for (; received < 40 && bench_has_channel(bench.state); ++received) {
    bench.dev(1).inbox.push_back(data_frame(1, 0x10));
    bench.advance_us(1'000);
    tick_or_disconnect(bench.state);
  }
  EXPECT_EQ(received, 34);
  EXPECT_EQ(bench.state.last_error, "脚本超出每秒 1000 帧或队列上限");
}

TEST(Script, AnEndlessTickDisconnectsTheBench) {
  Bench bench;
  ASSERT_THAT(load(bench, R"(if event.kind == "tick" { loop { } })", 1), Succeeds());
  bench.advance_us(1'000);
  tick_or_disconnect(bench.state);
  EXPECT_TRUE(bench.state.channels.empty());
  EXPECT_THAT(bench.state.last_error, StartsWith("脚本已停用 · "));
  EXPECT_FALSE(bench.state.script);
}

}  // namespace
}  // namespace kv::bench
