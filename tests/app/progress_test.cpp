/*
 * Checks how a long import or test run reports its progress, how it is cancelled, and what closing
 * a window or starting a run does to the app. The importer's calls store a percentage and a
 * preview in the App, and the heartbeat reads these back together with the test flag and time.
 * Cancel requests travel the other way, as flags that the work looks at. Several tests hold a lock
 * on one thread and make the call on another, with a bounded wait, to show that the call does not
 * need that lock.
 */
#include "app/progress.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <vector>

#include "app/test_guard.h"
#include "app_fixture.h"
#include "support/scratch.h"

namespace kv::app {
namespace {

using namespace kv::app::testing;

// Each frame can be told from its neighbours: frame i has id 0x100 + i, time i ms and i's low byte
// as data. A preview thus shows which frame it was made from.
std::vector<Frame> frames(size_t n) {
  std::vector<Frame> v(n);
  for (size_t i = 0; i < n; ++i) {
    v[i].key = Key{3, static_cast<uint32_t>(0x100 + i), false};
    v[i].us = 1000 * i;
    v[i].data = Payload{0x0A, static_cast<uint8_t>(i & 0xFF)};
  }
  return v;
}

TEST(ImportProgress, PreviewIsReplacedOnlyAfterFurtherFrames) {
  auto app = make_app();
  const auto all = frames(3 + kPreviewStep + 1);
  // Passes a growing prefix of one vector, as an importer would; n must not exceed the frames made
  // above.
  const auto call = [&](size_t n) {
    return import_progress(*app, 100, 10, std::span<const Frame>(all).first(n));
  };
  EXPECT_TRUE(call(0));
  EXPECT_TRUE(app->import_preview.lock()->is_null());
  EXPECT_TRUE(call(3));
  // The preview describes the last frame of the prefix, index 2: id 0x102, 2000 us, data 0A 02.
  // Only the count speaks for all three.
  EXPECT_EQ(*app->import_preview.lock(), (json::Value(json::Object{{"channel", json::Value(3u)},
                                                                   {"count", json::Value(3u)},
                                                                   {"data", json::Value("0A 02")},
                                                                   {"id", json::Value(0x102u)},
                                                                   {"time", json::Value(2000u)}})));
  call(400);
  EXPECT_EQ(app->import_preview.lock()->find("count")->as_uint(), 3u);
  // The step is counted from the last preview, not from zero. With a preview at 3, a count of 2 +
  // kPreviewStep is one frame short and 3 + kPreviewStep is due.
  call(3 + kPreviewStep - 1);
  EXPECT_EQ(app->import_preview.lock()->find("count")->as_uint(), 3u);
  call(3 + kPreviewStep);
  EXPECT_EQ(app->import_preview.lock()->find("count")->as_uint(), 3 + kPreviewStep);
}

// A stored count of -1 is treated as no count, that is 0. Taken as a number, it would make
// kPreviewStep - 1 frames a full step, and the first call would replace the preview too early.
TEST(ImportProgress, StoredPreviewWithoutCountWaitsForAFullStep) {
  auto app = make_app();
  *app->import_preview.lock() = json::Object{{"count", json::Value(-1)}};
  const auto all = frames(kPreviewStep);
  import_progress(*app, 1, 1, std::span<const Frame>(all).first(kPreviewStep - 1));
  EXPECT_EQ(app->import_preview.lock()->find("count")->as_int(), -1);
  import_progress(*app, 1, 1, all);
  EXPECT_EQ(app->import_preview.lock()->find("count")->as_uint(), kPreviewStep);
}

// Between two previews the importer's calls take no lock: one made while a heartbeat holds the
// preview still answers, and one that is due waits for it.
TEST(ImportProgress, CallsBetweenPreviewsTakeNoLock) {
  auto app = make_app();
  const auto all = frames(3 + kPreviewStep);
  // Puts the preview at 3 frames, so that the call with 400 is not due and the one with all frames
  // is.
  ASSERT_TRUE(import_progress(*app, 100, 10, std::span<const Frame>(all).first(3)));
  std::future<bool> due;
  {
    auto held = app->import_preview.lock();
    // launch::async gives the call a thread of its own; a deferred one would not run until get and
    // could never be ready here.
    auto between = std::async(std::launch::async, [&] {
      return import_progress(*app, 100, 50, std::span<const Frame>(all).first(400));
    });
    ASSERT_EQ(between.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(between.get());
    EXPECT_EQ(app->import_percent.load(), 50u);
    // The future is declared outside this block because its call waits for the preview lock. Ended
    // inside the block, it would wait for a lock that is released only afterwards.
    due = std::async(std::launch::async, [&] { return import_progress(*app, 100, 60, all); });
    // Read through the guard already held, which shows that the due call has not replaced anything
    // yet.
    EXPECT_EQ(held->find("count")->as_uint(), 3u);
  }
  EXPECT_TRUE(due.get());
  EXPECT_EQ(app->import_preview.lock()->find("count")->as_uint(), 3 + kPreviewStep);
}

TEST(ImportProgress, PercentIsClampedAndExact) {
  auto app = make_app();
  struct Case {
    uint64_t total, done, percent;
  };
  // The percentage is cut off, not rounded, and capped at 100. The last two rows need more than 64
  // bits for done * 100 and more precision than a double has: UINT64_MAX - 1 of UINT64_MAX is just
  // under 100 and must give 99.
  const Case cases[] = {{1, 0, 0},
                        {200, 100, 50},
                        {3, 1, 33},
                        {10, 10, 100},
                        {10, 25, 100},  // the file grew while it was read
                        {UINT64_MAX, UINT64_MAX / 2, 49},
                        {UINT64_MAX, UINT64_MAX - 1, 99}};
  for (const Case& c : cases) {
    EXPECT_TRUE(import_progress(*app, c.total, c.done, {}));
    EXPECT_EQ(app->import_percent.load(), c.percent) << c.total << " " << c.done;
  }
}

TEST(ImportProgress, AnswersFalseOnceCancelled) {
  auto app = make_app();
  ASSERT_TRUE(answer_request(*app, "cancel_import", json::Value::object()));
  EXPECT_FALSE(import_progress(*app, 10, 5, {}));
  // The percentage is stored even by the call that answers false.
  EXPECT_EQ(app->import_percent.load(), 50u);
}

TEST(Heartbeat, FreshStartReply) {
  auto app = make_app();
  auto r = answer_request(*app, "heartbeat", json::Value::object());
  ASSERT_TRUE(r);
  // Before any import the preview is null and the numbers are 0, so the reply has the same four
  // keys from the start.
  EXPECT_EQ(*r, (json::Value(json::Object{{"preview", json::Value()},
                                          {"progress", json::Value(0u)},
                                          {"testing", json::Value(false)},
                                          {"time", json::Value(0u)}})));
}

TEST(Heartbeat, ReportsProgressTestingAndTimeEvenDuringAReview) {
  auto app = make_app();
  start_review(*app);
  const auto fs = frames(1);
  // One frame is enough for a first preview, as none is stored yet; 1 of 4 gives the 25 percent
  // checked below.
  import_progress(*app, 4, 1, fs);
  app->testing.store(true);
  app->test_time.store(1234);
  // The argument is null here and an object elsewhere; the heartbeat answers both.
  auto r = answer_request(*app, "heartbeat", json::Value());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->find("progress")->as_uint(), 25u);
  EXPECT_TRUE(r->find("testing")->as_bool());
  EXPECT_EQ(r->find("time")->as_uint(), 1234u);
  EXPECT_EQ(r->find("preview")->find("count")->as_uint(), 1u);
}

TEST(Heartbeat, AnsweredWhileTheWorkspaceLockIsHeld) {
  auto app = make_app();
  auto st = app->state.lock();  // a long workspace request
  // The three requests run one after another on a second thread while this one keeps the
  // workspace. If any of them needed that lock, the future would not become ready.
  auto fut = std::async(std::launch::async, [&] {
    return answer_request(*app, "heartbeat", json::Value::object()).has_value() &&
           answer_request(*app, "cancel_import", json::Value::object()).has_value() &&
           answer_request(*app, "cancel_test", json::Value::object()).has_value();
  });
  ASSERT_EQ(fut.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(fut.get());
  EXPECT_TRUE(app->cancel_import.load());
  EXPECT_TRUE(app->cancel_test.load());
}

struct Sent {
  std::string event, window;
  json::Value payload;
};

std::shared_ptr<std::vector<Sent>> collect(App& app) {
  auto sent = std::make_shared<std::vector<Sent>>();
  // The sink holds its own reference to the vector, so it stays valid for as long as the app keeps
  // the sink. Event and window names arrive as views and are copied into strings.
  set_event_sink(app, [sent](std::string_view e, std::string_view w, const json::Value& p) {
    sent->push_back({std::string(e), std::string(w), p});
  });
  return sent;
}

TEST(TestProgress, RepeatsTheRequestTokenAndStoresTheTime) {
  auto app = make_app();
  auto sent = collect(*app);
  Shell shell{app.get()};
  json::Value arg = json::Value::object();
  // The token comes back as it was sent, so a receiver can match progress to its request; the
  // second call has none and reports null.
  arg["token"] = 7;
  emit_test_progress(*app, &shell, arg, 1, 250);
  emit_test_progress(*app, &shell, json::Value::object(), 2, 300);
  ASSERT_EQ(sent->size(), 2u);
  EXPECT_EQ((*sent)[0].event, "test-progress");
  EXPECT_EQ((*sent)[0].window, "main");
  EXPECT_EQ((*sent)[0].payload, (json::Value(json::Object{{"index", json::Value(1u)},
                                                          {"row", json::Value()},
                                                          {"time", json::Value(250u)},
                                                          {"token", json::Value(7u)}})));
  EXPECT_TRUE((*sent)[1].payload.find("token")->is_null());
  EXPECT_EQ(app->test_time.load(), 300u);
}

TEST(TestProgress, WithoutAShellOnlyTheTimeIsStored) {
  auto app = make_app();
  auto sent = collect(*app);
  // The time goes to the App and not only into the event, so the heartbeat can report it even when
  // no window is there to be told.
  emit_test_progress(*app, nullptr, json::Value::object(), 0, 42);
  EXPECT_TRUE(sent->empty());
  EXPECT_EQ(app->test_time.load(), 42u);
}

// Stands in for the real windows and notes the labels it is asked to close, in order.
class Host : public WindowHost {
 public:
  void close_window(std::string_view label) override { closed.emplace_back(label); }
  std::vector<std::string> closed;
};

TEST(WindowEvents, ClosingTheMainWindowStopsEverythingWithoutTheWorkspaceLock) {
  auto app = make_app();
  auto sent = collect(*app);
  set_mode(*app, Mode::Virtual);
  connect_bench_channel(*app, 1);
  connect_bench_channel(*app, 2);
  const kv::test::ScratchDir scratch;
  record_bench_to(*app, scratch.path("bench.asc"));
  // Taken before the close, so that the rise checked below can be put down to it.
  const uint64_t generation = app->runtime.shared->lock()->generation;
  Host host;
  {
    auto st = app->state.lock();  // a request holding the workspace the whole time
    auto fut = std::async(std::launch::async, [&] {
      on_window_event(*app, "main", WindowEvent::CloseRequested, host);
    });
    ASSERT_EQ(fut.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  }
  // The host is asked to close the plot window alone; the main window is already on its way out.
  EXPECT_EQ(host.closed, (std::vector<std::string>{"plot"}));
  EXPECT_TRUE(app->cancel_test.load());
  {
    auto rt = app->runtime.shared->lock();
    EXPECT_EQ(rt->engine.mode, Mode::Offline);
    // A higher generation makes a test that was confirmed before the stop fail check_test_allowed,
    // which refuses any generation but the current one.
    EXPECT_GT(rt->generation, generation);
  }
  {
    auto b = app->bench.shared->lock();
    EXPECT_TRUE(b->channels.empty());
    EXPECT_FALSE(b->recorder.recording());
    EXPECT_TRUE(b->recorder.status->synced.load());
    // The stop of all sends, then the bench's own stop.
    ASSERT_GE(b->events.size(), 2u);
    EXPECT_EQ(b->events[b->events.size() - 2].name,
              "停止全部发送 · 应用调度已停止；已交给控制器的报文无法保证撤回");
    EXPECT_EQ(b->events.back().name, "台架断开 · 应用调度已停止；已交给控制器的报文无法保证撤回");
  }
  // Closing a window brings a close request and then its destruction, so the stop has to bear
  // being run twice.
  on_window_event(*app, "main", WindowEvent::Destroyed, host);  // the second stop finds nothing
  EXPECT_EQ(host.closed.size(), 1u);
  EXPECT_TRUE(sent->empty());  // closing the main window never sends plot-closed
}

TEST(WindowEvents, DestroyingThePlotWindowTellsEveryWindow) {
  auto app = make_app();
  auto sent = collect(*app);
  set_mode(*app, Mode::Virtual);
  Host host;
  // A close request alone is not announced; the event goes out once the window is destroyed.
  on_window_event(*app, "plot", WindowEvent::CloseRequested, host);
  EXPECT_TRUE(sent->empty());
  on_window_event(*app, "plot", WindowEvent::Destroyed, host);
  ASSERT_EQ(sent->size(), 1u);
  EXPECT_EQ((*sent)[0].event, "plot-closed");
  EXPECT_EQ((*sent)[0].window, "*");
  EXPECT_TRUE((*sent)[0].payload.is_null());
  EXPECT_TRUE(host.closed.empty());
  EXPECT_EQ(app->runtime.shared->lock()->engine.mode,
            Mode::Virtual);  // the plot window stops nothing
}

TEST(TestGuard, RefusalsInOrder) {
  struct Case {
    const char* what;
    std::optional<uint64_t> generation;  // 0: the runtime's current one
    bool bench, review, testing;
    Mode mode;
    const char* expected;
  };
  // Rows set the conditions of later checks as well, so the message shows which check comes first.
  // "bench before review" has a review and a running test too and still answers about the bench.
  // 5000 is far from the generation of a fresh app.
  const Case cases[] = {
      {"absent generation", std::nullopt, true, true, true, Mode::Hardware,
       "已全停或通道已切换，请重新确认任务"},
      {"stale generation", 5000, false, false, false, Mode::Offline,
       "已全停或通道已切换，请重新确认任务"},
      {"bench before review", 0, true, true, true, Mode::Offline, "运行独立虚拟测试前请断开台架"},
      {"review", 0, false, true, true, Mode::Offline, "请退出证据回看并断开设备"},
      {"monitor", 0, false, false, true, Mode::Monitor, "请退出证据回看并断开设备"},
      {"hardware", 0, false, false, false, Mode::Hardware, "请退出证据回看并断开设备"},
      {"running", 0, false, false, true, Mode::Virtual, "测试运行中"},
  };
  for (const Case& c : cases) {
    auto app = make_app();
    stop_capture_thread(*app);  // else it may end the hardware mode before the check
    // Read before the bench, review and mode are set up, so the rows marked 0 reach the later
    // checks only as long as that setup leaves the generation alone.
    const uint64_t current = app->runtime.shared->lock()->generation;
    if (c.bench) connect_bench_channel(*app);
    if (c.review) start_review(*app);
    if (c.testing) app->testing.store(true);
    set_mode(*app, c.mode);
    std::optional<uint64_t> generation = c.generation;
    // An absent generation does not compare equal to 0, so it stays absent and is refused as such.
    if (generation == 0u) generation = current;
    auto r = check_test_allowed(*app, generation);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().joined(), c.expected) << c.what;
    EXPECT_EQ(app->testing.load(), c.testing) << c.what;  // a refusal never touches the flag
  }
}

TEST(TestGuard, ARunHoldsTheFlagUntilItEndsAndASecondRunLeavesItAlone) {
  auto app = make_app();
  // Leftovers of an earlier run: a cancel and an old time. Starting a run must clear both, or it
  // would stop at once or report the wrong time.
  app->cancel_test.store(true);
  app->test_time.store(99);
  {
    auto st = app->state.lock();
    st->slate.workspace.db.nodes = {"VCU"};
  }
  {
    auto first = check_test_allowed(*app, 0);
    ASSERT_TRUE(first);
    // The run gets the database along with its permission, so it can work without going back to
    // the workspace.
    EXPECT_EQ(first->db.nodes, (std::vector<std::string>{"VCU"}));
    EXPECT_TRUE(app->testing.load());
    EXPECT_FALSE(app->cancel_test.load());
    EXPECT_EQ(app->test_time.load(), 0u);
    // The run holds no lock: requests are answered meanwhile.
    EXPECT_TRUE(answer_request(*app, "init", json::Value::object()));
    auto hb = answer_request(*app, "heartbeat", json::Value::object());
    EXPECT_TRUE(hb->find("testing")->as_bool());
    // A refused start holds an error and no guard, so its end does not clear the first run's flag.
    auto second = check_test_allowed(*app, 0);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().joined(), "测试运行中");
    EXPECT_TRUE(app->testing.load());  // the first run is untouched
    // Cancelled while running, to show with the third run that the flag does not carry over.
    app->cancel_test.store(true);
  }
  EXPECT_FALSE(app->testing.load());  // cleared when the run ended
  auto third = check_test_allowed(*app, 0);
  ASSERT_TRUE(third);
  EXPECT_FALSE(app->cancel_test.load());
}

TEST(TestGuard, FlagIsClearedWhenTheRunFails) {
  auto app = make_app();
  // The guard is a local of the run, so leaving by an error return clears the flag just as a
  // normal end does.
  const auto run = [&]() -> Result<int> {
    auto guard = check_test_allowed(*app, 0);
    if (!guard) return fail(guard.error());
    return fail("运行失败");
  };
  EXPECT_FALSE(run());
  EXPECT_FALSE(app->testing.load());
}

}  // namespace
}  // namespace kv::app
