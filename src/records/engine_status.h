// The status snapshot of the virtual bus engine (the `bus` of the status reply): plain structs that
// the engine fills.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "records/task.h"
#include "records/virtual_test.h"
#include "records/wire.h"

namespace kv::engine {

// One running or finished task of the engine.
struct JobStatus {
  Task task;
  uint32_t sent = 0;
  bool active = false;
  std::optional<uint64_t> interval;
  std::optional<uint64_t> interval_us;
  std::optional<uint64_t> min_us;
  std::optional<uint64_t> max_us;
  bool scenario = false;
  bool timed_out = false;
  bool in_flight = false;
  std::optional<std::string> last_error;
  std::optional<uint64_t> first;
  std::optional<uint64_t> last;

  friend bool operator==(const JobStatus&, const JobStatus&) = default;
};

// The state of the motor demo.
struct MotorStatus {
  Config config;
  int32_t speed = 0;
  int32_t target = 0;
  uint64_t updates = 0;
  uint64_t reports = 0;
  bool timeout = false;
  uint64_t cmd_len = 0;
  uint64_t len = 0;
  std::optional<uint64_t> last;
  uint64_t next = 0;
  uint64_t feedback = 0;
  bool in_flight = false;

  friend bool operator==(const MotorStatus&, const MotorStatus&) = default;
};

// The engine snapshot.
struct EngineStatus {
  Mode mode = Mode::Offline;
  uint16_t channel = 0;
  bool fd = false;
  std::vector<JobStatus> jobs;
  std::map<std::string, double> variables;
  std::optional<kv::Wire> wire;  // the published figures, not the engine's own wire model
  std::optional<uint64_t> scene_start;
  std::optional<std::string> formula_error;
  std::optional<MotorStatus> motor;
  uint64_t now = 0;
  bool paused = false;
  double rate = 1.0;

  friend bool operator==(const EngineStatus&, const EngineStatus&) = default;
};

}  // namespace kv::engine
