// Builders for the plan tests: a small database, tasks and steps, and a control seam that records
// every progress report and never sleeps.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "db/dbc_reader.h"
#include "records/sequence.h"
#include "sequence/control.h"
#include "sequence/runner.h"
#include "support/fails_with.h"

namespace kv::sequence::testing {

using kv::test::FailsWith;
using kv::test::Succeeds;

// 0x100 a request, 0x200 its answer with Level (byte 0) and Temp (byte 1); 0x181 the motor status.
inline constexpr const char* kPlanDbc = R"(VERSION ""
BU_: TST ECU
BO_ 256 Request: 2 TST
 SG_ Command : 0|8@1+ (1,0) [0|255] "" ECU
BO_ 512 Answer: 2 ECU
 SG_ Level : 0|8@1+ (1,0) [0|200] "%" TST
 SG_ Temp : 8|8@1+ (0.5,0) [0|100] "C" TST
BO_ 384 Motor_Command: 8 TST
 SG_ TargetSpeed : 7|16@0+ (1,0) [0|8000] "rpm" ECU
BO_ 385 Motor_Status: 8 ECU
 SG_ MotorSpeed : 0|16@1+ (1,0) [0|8000] "rpm" TST
)";

inline Db plan_db() {
  Db out;
  for (uint16_t ch : {1, 2}) {
    auto db = dbc::read_dbc(kPlanDbc, ch);
    EXPECT_TRUE(db) << db.error().joined();
    if (!db) return {};
    for (Message& m : db->messages) out.messages.push_back(std::move(m));
  }
  return out;
}

inline Task task(std::string name, Key key, std::string data = "01 02", uint32_t period = 10,
                 uint32_t count = 1) {
  Task t;
  t.name = std::move(name);
  t.key = key;
  t.data = std::move(data);
  t.period = period;
  t.count = count;
  return t;
}

inline Step send(Key key = {1, 0x100, false}, std::string data = "01 02") {
  return steps::Send{task("req", key, std::move(data)), "", 0};
}
// A simulated node answering every frame of `trigger` after `delay` ms.
inline Step reply(Key trigger = {1, 0x100, false}, Key key = {1, 0x200, false}, uint32_t delay = 5,
                  std::string data = "32 28", std::string name = "ans") {
  Task t = task(std::move(name), key, std::move(data), 1, 1'000'000);
  t.node = true;
  t.trigger = trigger;
  t.delay = delay;
  return steps::Reply{t, "", 0};
}
inline Step wait(Key key = {1, 0x200, false}, uint32_t timeout = 10, std::string signal = "") {
  return steps::Wait{std::move(signal), key, timeout, false};
}
inline Step mark(std::string text) { return steps::Mark{std::move(text)}; }
inline Step delay(uint32_t ms) { return steps::Delay{ms}; }

inline Plan plan(std::vector<Step> s, std::string name = "case") {
  return Plan{std::move(name), std::move(s)};
}

// One progress report as the runner made it.
struct Report {
  uint64_t index;
  uint64_t time;
  std::optional<ResultRow> row;
};

// A control seam with its own atomics; records reports and counts sleeps.
struct Harness {
  std::atomic<uint64_t> test_time{0};
  std::atomic<bool> cancel{false};
  std::mutex mutex;
  std::vector<Report> reports;
  uint64_t sleeps = 0;
  std::function<void(const Report&)> on_report;
  RunControl control;

  Harness() {
    control.test_time = &test_time;
    control.cancel = &cancel;
    control.progress = [this](uint64_t i, uint64_t t, const ResultRow* row) {
      test_time.exchange(t);
      std::lock_guard lock(mutex);
      reports.push_back(Report{i, t, row ? std::optional(*row) : std::nullopt});
      if (on_report) on_report(reports.back());
    };
    control.sleep = [this](std::chrono::milliseconds) { ++sleeps; };
  }
  Harness(const Harness&) = delete;

  RunRecord run(Plan p, Db db = plan_db()) {
    auto r = run_plan(std::move(db), std::move(p), control);
    EXPECT_THAT(r, Succeeds());
    return r ? std::move(*r) : RunRecord{};
  }
};

inline std::vector<std::string> statuses(const RunRecord& r) {
  std::vector<std::string> out;
  for (const ResultRow& row : r.run.rows) out.push_back(row.status);
  return out;
}

}  // namespace kv::sequence::testing
