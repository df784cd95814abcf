// The bench actions that work offline on the workspace: the LIN description reader and schedule
// run, the diagnostic and J1939 analyses of the current log, and signal discovery. All are in
// the bench job group: each holds the workspace lock for its whole body and is refused while an
// evidence review is open or an independent virtual test runs.
#pragma once

#include "app/dispatcher.h"

namespace kv::app {

Result<json::Value> handle_bench_ldf(Request& req);
Result<json::Value> handle_bench_lin_schedule(Request& req);
Result<json::Value> handle_bench_decode(Request& req);
Result<json::Value> handle_bench_j1939_decode(Request& req);
Result<json::Value> handle_bench_discover(Request& req);

}  // namespace kv::app
