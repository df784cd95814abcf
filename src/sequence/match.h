// The frame condition shared by the live bench test's "wait" steps and the bench's responder
// nodes: which received frames meet a `Match`, and which conditions are acceptable at all.
// Stateless; callable from any thread.
#pragma once

#include "core/error.h"
#include "records/db.h"
#include "records/frame.h"
#include "records/task.h"

namespace kv::live_test {

// Channel, identifier, data length (64 with fd, else 8), mask length, then the signal's range and
// its presence in the database; the first failed rule gives its text.
Result<void> check_match(const Match& match, const Db& db);

// A received ("Rx") data frame of the condition's key and fd flag whose payload carries the masked
// data bytes and, with a signal, decodes it inside [min, max]. A signal that cannot be decoded in
// this payload never matches.
bool match_frame(const Match& match, const Frame& frame, const Db& db);

}  // namespace kv::live_test
