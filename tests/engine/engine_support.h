// Builders for the engine tests: the motor database, tasks, engines, and a loop that runs engine
// milliseconds into a frame list.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "db/dbc_reader.h"
#include "engine/advance.h"
#include "engine/engine.h"
#include "support/fails_with.h"

namespace kv::engine::testing {

using kv::test::FailsWith;
using kv::test::Succeeds;

// The demo's motor messages on channel 1 (0x180 TargetSpeed big-endian, 0x181 MotorSpeed), and a
// message 0x300 with a multiplexed signal.
inline constexpr const char* kMotorDbc = R"(VERSION ""
BU_: VCU MCU
BO_ 384 Motor_Command: 8 VCU
 SG_ TargetSpeed : 7|16@0+ (1,0) [0|8000] "rpm" MCU
BO_ 385 Motor_Status: 8 MCU
 SG_ MotorSpeed : 0|16@1+ (1,0) [0|8000] "rpm" VCU
 SG_ MotorTemp : 16|8@1+ (1,0) [0|255] "C" VCU
BO_ 768 Muxed: 8 VCU
 SG_ Mode M : 0|8@1+ (1,0) [0|255] "" MCU
 SG_ Level m1 : 8|8@1+ (1,0) [0|255] "" MCU
)";

inline Db db_of(const char* text, uint16_t channel = 1) {
  auto db = dbc::read_dbc(text, channel);
  EXPECT_TRUE(db) << db.error().joined();
  return db ? std::move(*db) : Db{};
}
inline Db motor_db() { return db_of(kMotorDbc); }

inline Engine virtual_engine(uint16_t channel = 1, bool fd = false) {
  return connected_engine(Mode::Virtual, channel, fd);
}

// A periodic classic task on channel 1.
inline Task task(std::string name, uint32_t id, std::string data = "01 02", uint32_t period = 10,
                 uint32_t count = 1'000'000) {
  Task t;
  t.name = std::move(name);
  t.key = Key{1, id, false};
  t.data = std::move(data);
  t.period = period;
  t.count = count;
  return t;
}

// A simulated node's task fired by frames of `trigger` on channel 1.
inline Task node(std::string name, uint32_t id, std::optional<uint32_t> trigger = std::nullopt,
                 std::string data = "01 02") {
  Task t = task(std::move(name), id, std::move(data), 1);
  t.node = true;
  if (trigger) t.trigger = Key{1, *trigger, false};
  return t;
}

// What a run of engine milliseconds produced.
struct Traffic {
  std::vector<Frame> frames;
  std::vector<Mark> events;
  std::optional<Error> error;  // the failure that ended the run

  std::vector<std::string> event_names() const {
    std::vector<std::string> out;
    for (const Mark& m : events) out.push_back(m.name);
    return out;
  }
  // The milliseconds at which frames of `source` were delivered.
  std::vector<uint64_t> times_of(std::string_view source) const {
    std::vector<uint64_t> out;
    for (const Frame& f : frames)
      if (f.source == source && !f.error) out.push_back(f.us / 1000);
    return out;
  }
};

// Advances from `now` + 1 to `until` (engine milliseconds), stopping at the first failure.
inline Traffic run_to(Engine& e, uint64_t until, Traffic run = {}) {
  FrameList sink(run.frames);
  for (uint64_t t = e.now + 1; t <= until; ++t) {
    if (auto r = advance(e, t, false, sink, run.events); !r) {
      run.error = r.error();
      break;
    }
  }
  return run;
}

inline const Job& job_named(const Engine& e, std::string_view name) {
  for (const Job& j : e.jobs)
    if (j.task.name == name) return j;
  ADD_FAILURE() << "no job " << name;
  static const Job none;
  return none;
}

}  // namespace kv::engine::testing
