// The gate through which every transmit job enters the engine, and the stop of jobs by scope.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/error.h"
#include "engine/engine.h"
#include "records/db.h"
#include "records/task.h"

namespace kv::engine {

// Checks `task` against the engine's mode, motor, wire, the database and the running jobs, in a
// fixed order, and adds one active job; the first failed check is the error and the engine is
// unchanged. `from_scenario`: the job belongs to a scene or a plan run. `restricted`: the task
// (and its trigger) must stay on `allowed_channel`. `db`: given only for a scene's node
// templates (formulas and rules need it). A stopped job of the same name on the same channel
// is replaced.
Result<void> start_job(Engine& engine, Task task, bool from_scenario, bool restricted,
                       uint16_t allowed_channel, const Db* db);

// Stops the jobs that `scope` selects ("name": by task name, "group": by group, none for an empty
// name, "scenario": scene jobs, anything else: all) and takes their frames off the wire; "all"
// and "scenario" also end the motor. The clock pauses no longer once nothing holds it.
void stop_jobs(Engine& engine, std::string_view scope, std::string_view name);

}  // namespace kv::engine
