// The live bench test's state machine: a short plan of sends, delays, waits for a matching
// response and marks, judged from frame evidence only. The bench owns the test and drives it
// under its lock: it ticks it with its clock, sends the frame a "send" step asks for and reports
// the frame the device accepted, and reports every frame it receives. Times are bench
// microseconds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "records/bench_report.h"
#include "records/db.h"
#include "records/frame.h"
#include "records/live_test.h"

namespace kv::live_test {

inline constexpr std::string_view kRunning = "running";
inline constexpr std::string_view kPassed = "passed";
inline constexpr std::string_view kFailed = "failed";
inline constexpr std::string_view kInsufficient = "insufficient";
inline constexpr std::string_view kCancelled = "cancelled";

// Most steps one tick handles.
inline constexpr size_t kStepsPerTick = 256;

// A test under way: the report it builds, the step it stands at and when that step began.
struct LiveTest {
  Report report;
  size_t step = 0;
  uint64_t step_start = 0;

  bool running() const { return report.status == kRunning; }
};

// Checks the plan (name and step count, each step's values, one hour in total; the first broken
// rule's text) and starts it at `now` with a copy of the database.
Result<LiveTest> start_live_test(Plan plan, const Db& db, uint64_t now);

// Finishes every step that can finish at `now` (at most kStepsPerTick); answers the frame to
// send when the test stands at a "send" step. A wait past its limit fails the test.
std::optional<Frame> tick_live_test(LiveTest& test, uint64_t now);

// The device accepted the current "send" step's frame; its `us` is the acceptance instant.
// "测试发送状态已变化" when the test no longer stands at a "send" step (the frame is dropped).
Result<void> note_sent(LiveTest& test, Frame frame);

// A frame the bench received while the test runs; it may prove the current "wait" step.
void note_received(LiveTest& test, Frame frame);

// Ends a running test with a closing row; nothing once it has ended.
void set_live_status(LiveTest& test, uint64_t now, std::string_view status, std::string detail);

}  // namespace kv::live_test
