// The handlers the action table routes to. Handlers of subsystems that are not built yet answer
// "尚未提供 · " followed by the action name; they sit behind the same group steps and guards as
// the real ones will.
#pragma once

#include "app/bus_actions.h"
#include "app/dispatcher.h"
#include "app/library_actions.h"
#include "app/overlay_actions.h"
#include "app/workspace_actions.h"

namespace kv::app {

Result<json::Value> not_yet_provided(Request& req);

// Workspace group.
Result<json::Value> handle_init(Request& req);

// Unlocked group.
Result<json::Value> handle_heartbeat(Request& req);
Result<json::Value> handle_cancel_import(Request& req);
Result<json::Value> handle_cancel_test(Request& req);
Result<json::Value> handle_scan(Request& req);

// Bench actions of the first group.
Result<json::Value> handle_bench_scan(App& app);

}  // namespace kv::app
