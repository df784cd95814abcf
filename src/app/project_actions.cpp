// The project and log actions that need nothing beyond the application state.
#include "app/handlers.h"
#include "app/replies.h"

namespace kv::app {

// The workspace reply of the current slate; "review" is true exactly while a review is active.
Result<json::Value> handle_init(Request& req) {
  return workspace_json(req.state->slate, req.state->reviewing());
}

}  // namespace kv::app
