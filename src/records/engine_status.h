// The status snapshot of the virtual bus engine (the `bus` of the status reply): plain structs that
// the engine fills, and their value-form writers.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/value.h"
#include "records/fields.h"

#include "records/task_forms.h"
#include "records/virtual_test_forms.h"
#include "records/wire_forms.h"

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
  std::optional<Wire> wire;
  std::optional<uint64_t> scene_start;
  std::optional<std::string> formula_error;
  std::optional<MotorStatus> motor;
  uint64_t now = 0;
  bool paused = false;
  double rate = 1.0;

  friend bool operator==(const EngineStatus&, const EngineStatus&) = default;
};

}  // namespace kv::engine

namespace kv::records {

// Written only, in the value form; every key always present, absent parts null.
template <> struct Fields<engine::JobStatus> {
  static constexpr std::string_view name = "Job";
  static inline const auto list = std::tuple{
      required<&engine::JobStatus::task>("task"),
      required<&engine::JobStatus::sent>("sent"),
      required<&engine::JobStatus::active>("active"),
      optional<&engine::JobStatus::interval>("interval"),
      optional<&engine::JobStatus::interval_us>("interval_us"),
      optional<&engine::JobStatus::min_us>("min_us"),
      optional<&engine::JobStatus::max_us>("max_us"),
      required<&engine::JobStatus::scenario>("scenario"),
      required<&engine::JobStatus::timed_out>("timed_out"),
      required<&engine::JobStatus::in_flight>("in_flight"),
      optional<&engine::JobStatus::last_error>("last_error"),
      optional<&engine::JobStatus::first>("first"),
      optional<&engine::JobStatus::last>("last"),
  };
};

template <> struct Fields<engine::MotorStatus> {
  static constexpr std::string_view name = "Motor";
  static inline const auto list = std::tuple{
      required<&engine::MotorStatus::config>("config"),
      required<&engine::MotorStatus::speed>("speed"),
      required<&engine::MotorStatus::target>("target"),
      required<&engine::MotorStatus::updates>("updates"),
      required<&engine::MotorStatus::reports>("reports"),
      required<&engine::MotorStatus::timeout>("timeout"),
      required<&engine::MotorStatus::cmd_len>("cmd_len"),
      required<&engine::MotorStatus::len>("len"),
      optional<&engine::MotorStatus::last>("last"),
      required<&engine::MotorStatus::next>("next"),
      required<&engine::MotorStatus::feedback>("feedback"),
      required<&engine::MotorStatus::in_flight>("in_flight"),
  };
};

template <> struct Fields<engine::EngineStatus> {
  static constexpr std::string_view name = "Engine";
  static inline const auto list = std::tuple{
      required<&engine::EngineStatus::mode>("mode"),
      required<&engine::EngineStatus::channel>("channel"),
      required<&engine::EngineStatus::fd>("fd"),
      required<&engine::EngineStatus::jobs>("jobs"),
      required<&engine::EngineStatus::variables>("variables"),
      optional<&engine::EngineStatus::wire>("wire"),
      optional<&engine::EngineStatus::scene_start>("scene_start"),
      optional<&engine::EngineStatus::formula_error>("formula_error"),
      optional<&engine::EngineStatus::motor>("motor"),
      required<&engine::EngineStatus::now>("now"),
      required<&engine::EngineStatus::paused>("paused"),
      required<&engine::EngineStatus::rate>("rate"),
  };
};

}  // namespace kv::records

namespace kv {

json::Value write_job_json(const engine::JobStatus& j);
json::Value write_motor_json(const engine::MotorStatus& m);
// The `bus` of the status reply.
json::Value write_engine_json(const engine::EngineStatus& e);

}  // namespace kv
