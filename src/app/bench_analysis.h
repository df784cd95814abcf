// The bench actions that work offline on the workspace: the LIN description reader and schedule
// run, the diagnostic and J1939 analyses of the current log, and signal discovery. Each holds the
// workspace lock for its whole body and is refused while an evidence review is open or an
// independent virtual test runs.
#pragma once

#include <optional>
#include <string_view>

#include "app/state.h"
#include "core/error.h"
#include "json/value.h"

namespace kv::app {

// The reply of `action` when it is one of bench_decode, bench_discover, bench_j1939_decode,
// bench_ldf and bench_lin_schedule; none for any other name.
std::optional<Result<json::Value>> dispatch_analysis_bench(App& app, std::string_view action,
                                                           const json::Value& arg);

}  // namespace kv::app
