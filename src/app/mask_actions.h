// The bit masks of the current log and the steady-state baseline with its comparison.
#pragma once

#include "app/dispatcher.h"

namespace kv::app {

// Workspace group.
Result<json::Value> handle_mask(Request& req);
Result<json::Value> handle_clear_masks(Request& req);
// `baseline` and `compare`: the action name picks the mode.
Result<json::Value> handle_bit_changes(Request& req);

}  // namespace kv::app
