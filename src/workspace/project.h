// The workspace of the analysis: the current log, the project's asset list and signal database,
// the project name and the front-end's `ui` snapshot, kept unchanged. The demo loaders build one;
// the application state installs it as the workspace shown to the user.
//
// The project file (extension kvp) keeps a whole Project as one compact JSON object with exactly
// the keys "asc", "assets", "db", "events", "log", "ui", "version" (2), in that order, and no line
// break. Version 1 files are read too (project_v1.h); version 2 is always written. Paths inside
// the file are relative to the project folder after a plain save; a bundle holds no file path at
// all (every kept log embedded, the database files and sources dropped).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "formats/formats.h"
#include "formats/log.h"
#include "json/value.h"
#include "records/db.h"
#include "records/workspace.h"

namespace kv::workspace {

struct Project {
  formats::Log log;
  Assets assets;
  Db db;
  std::string name;
  json::Value ui;
  // The current log is a demo's, built into the program: its name is only a label, and a file of
  // the user's that bears it is not the log's.
  bool log_without_file = false;
};

// The name of a log imported from text held in the project (its file text stays empty).
inline constexpr std::string_view kEmbeddedLogName = "工程内日志";

// Reads a project file. `relocate` replaces the referenced current log's path (used unchanged).
// Texts: "路径无效", "缺少版本", "不支持的工程版本", "缺少日志 · {}" with the cause, the
// operating system's, the JSON reader's, the record readers', the log readers' and the database
// validation's errors. Changes nothing outside the returned Project. `options`: how an embedded
// log's text may be spread over threads.
Result<Project> open_project(const std::string& path, const std::optional<std::string>& relocate,
                             const formats::Progress& progress = {},
                             const formats::ReadOptions& options = {});

// Writes `project` to `path` with the given `ui` snapshot (an object holding "includeLogs" and
// "includeDb" for a bundle). Every change goes into copies: `project` is never modified. Texts:
// "请选择新文件，不能覆盖输入文件", "无效路径", "日志清单已变化", the readers' errors of the
// two lists, the validation's error of a reduced database, "缺少日志 · {}" and the log readers'
// errors of a bundled log, and the file system's errors. A failure leaves the target untouched.
Result<void> save_project(const Project& project, const std::string& path, const json::Value& ui,
                          bool bundle, const formats::Progress& progress = {});

// Every non-empty log and source path made absolute against the project folder.
Assets resolve_asset_paths(Assets assets, std::string_view folder);

}  // namespace kv::workspace
