// The six actions of the log comparison. The table has already run the group's steps: for
// overlay_open and overlay_jump the import reset, the `state` lock and the library guard; for the
// other four the `state` lock, the bench recording guard and the token match (overlay_close goes
// on without a match). A failure leaves the open comparison as it was.
#pragma once

#include "app/dispatcher.h"

namespace kv::app {

// Log-library group.
Result<json::Value> handle_overlay_open(Request& req);
Result<json::Value> handle_overlay_jump(Request& req);

// Comparison group.
Result<json::Value> handle_overlay_read(Request& req);
Result<json::Value> handle_overlay_fit(Request& req);
Result<json::Value> handle_overlay_close(Request& req);
Result<json::Value> handle_overlay_report(Request& req);

}  // namespace kv::app
