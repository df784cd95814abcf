// The project's library of logs and its DBC sources. Besides the current log a project keeps
// further logs (`Assets::logs`), each embedded as ASC text or referenced by its file, with the
// marks and the view (selected frame, cursors, filter, masks) it had when last shown. Switching
// files the current log away with its view and brings the chosen one back with its own.
//
// A stored view holds six keys of the front-end's `ui` snapshot, null where the snapshot had
// none: "seq", "b", "left", "right", "filter", "masks".
//
// Every operation that can fail runs its checks before it changes the Project.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "formats/formats.h"
#include "formats/log.h"
#include "json/value.h"
#include "records/workspace.h"
#include "workspace/masks.h"
#include "workspace/project.h"

namespace kv::workspace {

inline constexpr std::array<std::string_view, 6> kViewKeys = {"seq",   "b",      "left",
                                                              "right", "filter", "masks"};

// Opens and imports a log file under its path. "缺少日志 · {}" in front of the operating
// system's error when it cannot be opened; the importer's errors ("已取消导入" among them).
Result<formats::Log> open_log_file(const std::string& path, const formats::Progress& progress = {});

// The log of a project entry: its embedded text (under "工程内日志", file text left empty) or its
// file; an entry with a stored view gets its stored marks.
Result<formats::Log> open_source(const Source& source, const formats::Progress& progress = {});

// Embeds the entry's log as ASC text (reading its file when it has no text yet) and clears its
// path.
Result<void> embed_log(Source& source, const formats::Progress& progress = {});

// A new, never shown entry for a log read from `path`.
Source new_source(const std::string& path, const formats::Log& log);

// The file the current log was read from: its file text, or empty for a log marked as having no
// file of its own (a demo's, whatever lies in the working folder under its name).
std::string_view current_log_file(const Project& project);

// Whether the current log can be kept by reference to its file: current_log_file names a regular
// file that this process can read. A log named as the motor demo's never is, as the project file
// has always had it.
bool log_has_own_file(const Project& project);

// The entry of the current log with `view`: none for a log without frames and marks; a log without
// a readable file of its own (the demo logs, a log left only in the project, one whose file has
// gone) is embedded, so leaving it loses nothing.
Result<std::optional<Source>> source_of_log(const Project& project, json::Value view);

// Makes `log` the current log and files the old one away at the end of the project logs with the
// view taken from `ui` (after the mask sets of `view` are written into it). With `index` the entry
// there is the log being opened: it leaves the list and its stored view returns into `ui` and
// into the fresh view handed back for the new log. With `replaced`, the old log is moved there on
// success, for the caller to free where it chooses. Texts: "工程视图无效", "无效日志",
// restore_masks' errors, the ASC writer's error.
Result<FrameView> save_log_view(Project& project, std::optional<size_t> index, formats::Log log,
                                json::Value ui, const FrameView& view,
                                formats::Log* replaced = nullptr);

// Refuses a target that is one of the project's input files (the database files, the current
// log's file, the project logs' files), compared in canonical form:
// "请选择新文件，不能覆盖输入文件".
Result<void> check_output_path(const Project& project, std::string_view path);

// Re-links the DBC file `old_path` to `new_path`. Texts: "找不到原始关联", "该文件已关联",
// the operating system's or the DBC reader's error, "新 DBC 与 CAN {} 没有相同的报文 ID 和格式".
Result<void> relocate_db(Project& project, const std::string& old_path,
                         const std::string& new_path);

// Whether two path texts name one file: false when `b` is empty, true for equal texts, else equal
// canonical forms.
bool same_path(std::string_view a, std::string_view b);
// `path` names the current log's file or the file of a project log.
bool is_project_input(const Project& project, std::string_view path);

// The largest DBC file read (no real database comes near it), and the text of a larger one.
inline constexpr uint64_t kDbcFileLimit = 64ull << 20;
inline constexpr std::string_view kDbcTooLarge = "DBC 文件超过 64 MiB";

// A whole DBC file as UTF-8 text, read through an 8 KiB buffer and bounded while it is read:
// "DBC 文件超过 64 MiB", else "{path} · {cause}" with the operating system's error, "不是普通文件"
// or "stream did not contain valid UTF-8".
Result<std::string> read_dbc_file(const std::string& path);

}  // namespace kv::workspace
