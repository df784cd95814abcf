// Version 1 project files kept the database as a list of DBC texts and the front-end's settings
// as loose top-level keys. This turns such a file into what version 2 stores directly: a Db and a
// `ui` snapshot. Nothing writes version 1.
//
//   {"channel": 2, "bitRate": 3, "direction": 3}  ->  ui.filter.channel 2, ui.port.rate 1000,
//                                                     ui.filter.dir "?"
//   {"simulation": [1, 2, 3, 4, 5, 6]}           ->  ui.config {"target": 1, "period": 2, ...}
//   {"templates": [{"frame": [1, 2048, false]}]} ->  "CAN ID 0x800 超出范围"
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "json/value.h"
#include "records/db.h"
#include "records/frame.h"

namespace kv::workspace {

struct ProjectUi {
  Db db;
  json::Value ui;  // an object
};

// The top-level keys a version-1 file is read from, besides "version", "asc", "log" and "events";
// the project reader builds the root object of these alone.
inline constexpr std::array<std::string_view, 25> kVersion1Keys = {
    "bitRate",   "channel", "cursorB", "curves",   "dataRate", "databases",  "direction",
    "directory", "errors",  "fd",      "format",   "height",   "left",       "mapping",
    "pattern",   "query",   "right",   "selected", "separate", "simulation", "templates",
    "tentative", "test",    "view",    "warnings"};

// The Db (its file paths joined to `folder`, not made absolute) and the snapshot of a version-1
// root object. Texts: "缺少定义", "空曲线", "通道应在 1–256 之间", "CAN ID 0x{} 超出范围",
// and the errors of the JSON, DBC, Task readers and of the merge.
Result<ProjectUi> read_project_ui(const json::Value& root, std::string_view folder);

// One {"dbc", "channel"} entry read by the DBC reader for its channel.
Result<Db> read_db_entry(const json::Value& entry);

// [channel, id, extended] with the channel in 1-256 and the identifier in range.
Result<Key> read_project_key(const json::Value& v);
// The two key checks of stored keys (also those of stored masks): "通道应在 1–256 之间",
// "CAN ID 0x{} 超出范围" (upper-case hexadecimal).
Result<void> check_stored_key(const Key& key);

// The text elements of "warnings", in order; others are skipped.
void append_warnings(Db& db, const json::Array& warnings);

}  // namespace kv::workspace
