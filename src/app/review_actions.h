// The evidence review of stored test records and the motor report written from one. A review sets
// the user's slate aside (with the `ui` the front-end sent) and shows the record's evidence as a
// read-only log; `back` restores the slate. Every guard runs before anything is set aside.
#pragma once

#include "app/dispatcher.h"

namespace kv::app {

// Workspace group.
Result<json::Value> handle_review(Request& req);
Result<json::Value> handle_review_plan(Request& req);
Result<json::Value> handle_report(Request& req);

}  // namespace kv::app
