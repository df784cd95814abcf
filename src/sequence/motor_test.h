// The virtual motor test: one case against the motor demo scene on a private engine, judging the
// first valid status frame against the case's first-frame limit and the speed's settling within
// 50 rpm of the target for 50 ms. At most 1351 virtual ms; a 5 ms sleep every 10 virtual ms keeps
// it visible to the front-end's polling.
#pragma once

#include "core/error.h"
#include "formats/log.h"
#include "records/db.h"
#include "records/virtual_test.h"
#include "sequence/control.h"

namespace kv::sequence {

struct MotorRun {
  Outcome outcome;
  formats::Log evidence;
};

// Progress indices 0 to 4 follow the case's five steps; "限时需在 1–300 ms", the scene's
// refusals, an engine millisecond's error and "用例已取消，未发送请求" are errors.
Result<MotorRun> run_virtual_test(const Db& db, Case test_case, const RunControl& control);

}  // namespace kv::sequence
