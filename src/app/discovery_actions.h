// Signal discovery as the bench's table reaches it: `bench_discover` {key, from, to} on the
// workspace's current log.
#pragma once

#include "app/state.h"
#include "core/error.h"
#include "json/value.h"

namespace kv::app {

// Takes the `state` lock for the whole action; refused with "请先退出证据回看或虚拟测试" during an
// evidence review or a test. "key" read as a Key (its reader's error is the reply); "from" and
// "to" non-negative integers, else 0 and no upper bound.
Result<json::Value> handle_bench_discover(App& app, const json::Value& arg);

}  // namespace kv::app
