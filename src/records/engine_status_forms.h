// The value-form writers of the engine's status snapshot (the `bus` of the status reply).
#pragma once

#include <string_view>
#include <tuple>

#include "json/value.h"
#include "records/engine_status.h"
#include "records/fields.h"
#include "records/task_forms.h"
#include "records/virtual_test_forms.h"
#include "records/wire_forms.h"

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
