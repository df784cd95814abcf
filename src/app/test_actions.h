// The test runs of the test view and the records they leave: the motor test case (`test`), the
// step plan (`run_plan`), saved plan and motor reports opened again, the plan report saved, and
// the two record stores with their replies. Runs hold no lock while they run.
#pragma once

#include "app/dispatcher.h"
#include "app/state.h"
#include "core/error.h"
#include "formats/log.h"
#include "json/value.h"
#include "records/db.h"
#include "records/virtual_test.h"
#include "sequence/context.h"
#include "sequence/control.h"

namespace kv::app {

// The run's seam into the application: its test time, its cancel flag, "test-progress" to "main"
// with the request's token, and a real sleep.
sequence::RunControl run_control(App& app, const Shell* shell, const json::Value& request_arg);

// Stores a motor case under the next index and answers its reply. Takes the `state` lock.
Result<json::Value> record_case(App& app, Outcome outcome, formats::Log evidence, Db db,
                                bool imported);
// Stores a plan run under the next index and answers its reply. Takes the `state` lock.
Result<json::Value> record_plan_run(App& app, sequence::RunRecord record, bool imported);

// The "path" of a writing action after its output checks: not one of the project's input files,
// not the runtime's recording. The caller holds the `state` lock.
Result<std::string> output_path(Request& req);

// Unlocked group.
Result<json::Value> handle_test(Request& req);
Result<json::Value> handle_run_plan(Request& req);
Result<json::Value> handle_open_plan(Request& req);
Result<json::Value> handle_open_report(Request& req);
Result<json::Value> handle_open_suite(Request& req);

// Workspace group.
Result<json::Value> handle_save_plan(Request& req);
Result<json::Value> handle_save_suite(Request& req);

}  // namespace kv::app
