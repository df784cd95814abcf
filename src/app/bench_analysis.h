// The bench actions that work offline on the workspace: the LIN description reader and schedule
// run, the diagnostic and J1939 analyses of the current log, and signal discovery. Each holds the
// workspace lock for its whole body and is refused while an evidence review is open or an
// independent virtual test runs.
#pragma once

#include <string_view>

#include "core/error.h"
#include "formats/log.h"
#include "json/value.h"

namespace kv::app {

using AnalysisAction = Result<json::Value> (*)(const formats::Log& log, const json::Value& arg);

// bench_decode, bench_discover, bench_j1939_decode, bench_ldf, bench_lin_schedule; null for any
// other name.
AnalysisAction find_analysis_bench(std::string_view action);

}  // namespace kv::app
