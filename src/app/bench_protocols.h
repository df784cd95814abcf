// The bench actions of the bus protocols: the LIN description reader and schedule run, and the
// diagnostic and J1939 analyses of the current log. Each holds the workspace lock for its whole
// body and is refused while an evidence review is open or an independent virtual test runs.
#pragma once

#include <optional>
#include <string_view>

#include "app/state.h"
#include "core/error.h"
#include "json/value.h"

namespace kv::app {

// The reply of `action` when it is one of bench_ldf, bench_lin_schedule, bench_decode and
// bench_j1939_decode; none for any other name.
std::optional<Result<json::Value>> dispatch_protocol_bench(App& app, std::string_view action,
                                                           const json::Value& arg);

}  // namespace kv::app
