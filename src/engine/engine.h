// The records of the simulated bus: the `Engine` of one connection or one test run, the `Job` that
// runs one transmit task on it, and the `Motor` of the motor demo. Plain values, owned by the
// engine's owner and used under its lock; the status snapshot of record forms is made from them.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "core/shared_text.h"
#include "engine/expression.h"
#include "engine/wire/control.h"
#include "records/db.h"
#include "records/engine_status.h"
#include "records/payload.h"
#include "records/task.h"
#include "records/virtual_test.h"
#include "records/wire.h"

namespace kv::engine {

// One trigger firing waiting to be sent.
struct Firing {
  uint64_t due = 0;
  std::optional<double> input;
};

struct Job {
  // What the millisecond step looks at in every job comes first, so a scan over the job list
  // touches one cache line of each.
  bool active = true;
  bool in_flight = false;
  bool scenario = false;
  bool timed_out = false;
  uint32_t sent = 0;
  uint64_t due_ms = 0;
  std::optional<uint64_t> first, last, interval;
  std::deque<Firing> pending;
  SharedText name;    // the task's name, for the wire's job identity
  SharedText source;  // the same text, shared by every frame the job builds (apart from `name`,
                      // so the frames' owners elsewhere never touch the identity's count)
  SharedText group;
  Payload payload;
  Task task;
  std::optional<std::string> last_error;
  std::optional<uint64_t> interval_us, min_us, max_us, prev_us;
  std::optional<CompiledFormula> compiled;
  std::optional<Message> rule_message;
  size_t rule_signal = 0;

  // A rule with a non-zero time-out makes a rule job; else a job without trigger is periodic;
  // else it is triggered.
  bool rule_job() const { return task.rule && task.rule->timeout != 0; }
  bool periodic() const { return !rule_job() && !task.trigger; }
  JobIdentity identity() const { return JobIdentity{name, group, scenario}; }
};

struct Motor {
  Signal command;          // "TargetSpeed" of 0x180
  Signal feedback_signal;  // "MotorSpeed" of 0x181
  Config config;
  std::optional<uint64_t> last;
  uint64_t updates = 0;
  uint64_t reports = 0;
  uint64_t cmd_len = 0;
  uint64_t len = 0;
  uint64_t next = 0;
  uint64_t feedback = 0;
  int32_t speed = 0;
  int32_t target = 0;
  bool timeout = false;
  bool in_flight = false;
  SharedText source;  // of its status frames
};

struct Engine {
  Mode mode = Mode::Offline;
  uint16_t channel = 0;
  bool fd = false;
  std::vector<Job> jobs;
  Variables variables;
  std::optional<Wire> wire;
  std::optional<uint64_t> scene_start;
  std::optional<std::string> formula_error;
  std::optional<Motor> motor;
  uint64_t now = 0;
  bool paused = false;
  double rate = 0;

  // Scratch of the millisecond step: the wire's deliveries, the jobs a frame may fire.
  std::vector<Transmission> delivered;
  std::vector<uint32_t> triggered;
};

// The engine of a connection: empty, running at rate 1.
Engine connected_engine(Mode mode, uint16_t channel, bool fd);

// Some job is active and belongs to a scene.
bool scene_job_active(const Engine& e);
bool any_job_active(const Engine& e);
// The clock stays paused after a step while a motor scene runs or a scene job is active.
bool holds_pause(const Engine& e);

// The snapshot written under `bus`.
EngineStatus engine_status(const Engine& e);

}  // namespace kv::engine
