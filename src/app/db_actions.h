// The signal-database actions: taking in a DBC file, writing one channel out, re-linking a moved
// file, defining a message, editing comments and attributes, and comparing a bound file with the
// project. The database changes only when the whole change has passed its checks.
#pragma once

#include "app/dispatcher.h"

namespace kv::app {

// Workspace group: database files.
Result<json::Value> handle_dbc(Request& req);
Result<json::Value> handle_save_dbc(Request& req);
Result<json::Value> handle_relocate_db(Request& req);

// Workspace group: database edits and comparison.
Result<json::Value> handle_define(Request& req);
Result<json::Value> handle_properties(Request& req);
Result<json::Value> handle_compare_db(Request& req);

}  // namespace kv::app
