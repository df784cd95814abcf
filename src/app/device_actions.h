// Adapter discovery: `scan` (the PEAK adapters, only while the runtime is offline) and
// `bench_scan` (everything the machine offers, at any time, without a lock).
#pragma once

#include "app/dispatcher.h"

namespace kv::app {

// Unlocked group.
Result<json::Value> handle_scan(Request& req);

// Bench group, at any time.
Result<json::Value> handle_bench_scan(Request& req);

}  // namespace kv::app
