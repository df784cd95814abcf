#include "app/project_actions.h"

#include "app/replies.h"

namespace kv::app {

Result<json::Value> handle_init(Request& req) {
  return workspace_json(req.state->slate, req.state->reviewing());
}

}  // namespace kv::app
