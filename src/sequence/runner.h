// The step-plan runner: one plan, one row per step, on a private virtual engine, as fast as the
// host allows (a 1 ms sleep every 100 virtual ms), polling the cancel flag at every step and
// every virtual millisecond. Two progress reports per executed step (start, end with its row),
// one per skipped step.
#pragma once

#include "core/error.h"
#include "records/db.h"
#include "records/sequence.h"
#include "sequence/context.h"
#include "sequence/control.h"

namespace kv::sequence {

inline constexpr size_t kMaxPlanSteps = 256;

// "请输入用例名称和 1–256 个步骤" for a blank name or a step count outside 1-256 (nothing runs);
// every other failure is the row of the step it happened in.
Result<RunRecord> run_plan(Db db, Plan plan, const RunControl& control);

}  // namespace kv::sequence
