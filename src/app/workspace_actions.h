// The handlers of the offline analysis road: loading a project (new, the three demos, import),
// the signal preview, the frame table pages, the frame detail and sample, the curves, the cursor
// readouts and the payload preview against the database.
#pragma once

#include "app/dispatcher.h"
#include "app/state.h"

namespace kv::app {

// Load group: each builds its workspace without the state lock, then installs it.
Result<json::Value> handle_new(Request& req);
Result<json::Value> handle_demo(Request& req);
Result<json::Value> handle_mux_demo(Request& req);
Result<json::Value> handle_dual_demo(Request& req);
Result<json::Value> handle_import(Request& req);

// Unlocked group.
Result<json::Value> handle_preview(Request& req);

// Workspace group.
Result<json::Value> handle_page(Request& req);
Result<json::Value> handle_detail(Request& req);
Result<json::Value> handle_sample(Request& req);
Result<json::Value> handle_series(Request& req);
Result<json::Value> handle_stats(Request& req);
Result<json::Value> handle_preview_curve(Request& req);
Result<json::Value> handle_nearest(Request& req);
Result<json::Value> handle_message_preview(Request& req);
// Frames of the current log, or of the window [from, to], to a CSV, BLF or ASC file.
Result<json::Value> handle_export(Request& req);

}  // namespace kv::app
