// The project and log actions that need nothing beyond the application state.
#pragma once

#include "app/dispatcher.h"

namespace kv::app {

// Workspace group: the workspace reply of the current slate; "review" is true exactly while a
// review is active.
Result<json::Value> handle_init(Request& req);

}  // namespace kv::app
