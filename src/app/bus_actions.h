// The handlers that drive the connection runtime: connecting and disconnecting the one channel,
// the virtual clock, the simulation, transmit jobs, the recorder, captured traffic and the wire's
// bit history. Each takes the runtime lock (inside the workspace lock the table holds, where it
// holds one), checks what the request may do against the runtime's mode and generation, and
// moves captured traffic into the current log before it replies with log metadata.
#pragma once

#include "app/dispatcher.h"

namespace kv::app {

// Workspace group.
Result<json::Value> handle_connect(Request& req);
Result<json::Value> handle_disconnect(Request& req);
Result<json::Value> handle_loss(Request& req);
Result<json::Value> handle_clock(Request& req);
Result<json::Value> handle_step_clock(Request& req);
Result<json::Value> handle_simulate(Request& req);
Result<json::Value> handle_send(Request& req);
Result<json::Value> handle_stop_job(Request& req);
Result<json::Value> handle_status(Request& req);
Result<json::Value> handle_record(Request& req);
Result<json::Value> handle_gap(Request& req);
Result<json::Value> handle_mark(Request& req);
Result<json::Value> handle_wire_history(Request& req);

// Unlocked group.
Result<json::Value> handle_stop(Request& req);

}  // namespace kv::app
