// The workspace database merge: a database read from one DBC file for one channel, or a database
// of one message, is merged into the workspace's one database. The merge runs on a copy that is
// validated; only a valid copy replaces the workspace database, so a failed merge changes nothing.
#pragma once

#include <string>
#include <vector>

#include "core/error.h"
#include "records/db.h"

namespace kv::merge {

// Merges `incoming` (consumed whatever the outcome) into `db`. With `replace` the incoming side
// wins every collision (messages, definitions with their defaults, comments, values); without it
// what `db` holds stays. Fails with "同通道属性定义冲突 · {}" or the validation's error; `db` is
// then unchanged.
Result<void> rebuild_db(Db& db, Db incoming, bool replace);

// Comment and values of one object: an empty incoming comment never clears one.
void merge_props(bool replace, Props& target, Props incoming);

// ---- Helpers of the request handlers ----

// `define`: the database part of one message: the message, and its sender (unless it is the DBC
// placeholder "Vector__XXX") as a node of the database and of the message's channel. Merged with
// replace on.
Db message_part(Message message);

// `dbc`: names of the file's messages whose key the database already holds, in file order.
std::vector<std::string> conflicts(const Db& db, const Db& file);

// `dbc`: lists `path` among the file database's files and binds it to `channel`.
void bind_file(Db& file, const std::string& path, uint16_t channel);

}  // namespace kv::merge
