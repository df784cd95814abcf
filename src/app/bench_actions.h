// The bench's "bench_" actions that drive its channels and jobs: connecting, sending, replaying,
// scripting, recording, live tests, J1939 transmissions, diagnostic transactions, the capture
// into the analysis view and the configuration files. The table runs their group's steps first:
// the at-any-time group holds no lock; the other two hold the workspace lock from the review
// check to their end and take the runtime and bench locks inside it, in that order. Actions that
// start or change a bench job wake the bench thread after they answer.
#pragma once

#include "app/dispatcher.h"

namespace kv::app {

// Bench group, at any time.
Result<json::Value> handle_bench_stop(Request& req);
Result<json::Value> handle_bench_status(Request& req);
Result<json::Value> handle_bench_disconnect(Request& req);
Result<json::Value> handle_bench_diagnostic_status(Request& req);

// Bench group under the workspace lock.
Result<json::Value> handle_bench_connect(Request& req);
Result<json::Value> handle_bench_capture(Request& req);
Result<json::Value> handle_bench_read_text(Request& req);
Result<json::Value> handle_bench_read_report(Request& req);

// Bench job group: under the workspace lock, with its signal database.
Result<json::Value> handle_bench_send(Request& req);
Result<json::Value> handle_bench_test(Request& req);
Result<json::Value> handle_bench_nodes(Request& req);
Result<json::Value> handle_bench_replay(Request& req);
Result<json::Value> handle_bench_script(Request& req);
Result<json::Value> handle_bench_record(Request& req);
Result<json::Value> handle_bench_report(Request& req);
Result<json::Value> handle_bench_j1939_send(Request& req);
Result<json::Value> handle_bench_j1939_claim(Request& req);
Result<json::Value> handle_bench_diagnostic(Request& req);
Result<json::Value> handle_bench_write_text(Request& req);

}  // namespace kv::app
