// Test suites: a batch of stored plan runs or motor cases saved as one file (JSON with each case's
// evidence, or CSV), and a JSON suite opened again, every case re-checked against its evidence
// before any is recorded.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/state.h"
#include "core/error.h"
#include "json/value.h"

namespace kv::app {

// The text of a CSV cell: quoted, inner quotes doubled, an apostrophe in front of a text that
// would start a formula ("=", "+", "-", "@" after leading white space).
std::string csv_cell(std::string_view text);

// Writes the suite the argument names ({kind, planned, indices}) to `path`: CSV when the path
// ends in ".csv" in any case, else JSON. Leaves no file on failure.
Result<void> save_suite(const json::Value& arg, const std::string& path,
                        const std::vector<PlanRecord>& plans, const std::vector<CaseRecord>& cases);

// Reads, re-checks and records a JSON suite: {kind, planned, records}. Takes the `state` lock.
Result<json::Value> open_suite(App& app, const std::string& path);

}  // namespace kv::app
