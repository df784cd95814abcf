// What each of the twelve step kinds of a plan does on the run's private engine: the row fields it
// fills and its success text, or the error that ends it.
#pragma once

#include <cstddef>
#include <string>

#include "core/error.h"
#include "records/sequence.h"
#include "sequence/context.h"

namespace kv::sequence {

// Runs step `index`; fills `row`'s seq, matches, until and proof as the kind does.
Result<std::string> run_step(PlanContext& ctx, const Step& step, size_t index, ResultRow& row);

}  // namespace kv::sequence
