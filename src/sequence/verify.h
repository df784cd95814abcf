// The re-check of a saved step-plan run against its own evidence: the plan and its channel text,
// every row's times, verdict and frames, the conclusion, the first request, the synchronised
// responses and the bit-stream proofs (re-run on private wires). The first broken rule rejects
// the whole report with its text; an accepted one becomes the run's record again.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"
#include "records/sequence.h"
#include "sequence/context.h"

namespace kv::sequence {

// The saved form of a run: version 4, its plan's channel text, the run, the database, the
// evidence frames and marks.
Snapshot snapshot_of(const Run& run, const formats::Log& evidence, const Db& db);
// The report's compact text, refused with "报告超过 64 MiB" when its reader would refuse it.
Result<std::string> snapshot_text(const Snapshot& snap);

// The report bound while it is read: 64 MiB, "报告超过 64 MiB".
Result<RunRecord> verify_run_file(const std::string& path);
Result<RunRecord> verify_run_bytes(std::string_view bytes);
// The checks after reading.
Result<RunRecord> verify_snapshot(Snapshot snap);

}  // namespace kv::sequence
