// The entry points that write files for the user, each through the atomic file writer: raw
// bytes, indented JSON, comparison reports (JSON or CSV with a byte-order mark) and log frames
// in the format the log-format table gives the target's extension. The request's arguments are
// read by the application (app/args); these take plain values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "formats/log.h"
#include "json/value.h"
#include "records/db.h"
#include "records/sequence.h"

namespace kv::formats {

Result<void> write_text_file(const std::string& path, std::string_view bytes);
// The value in the two-space indented form, no line break after it.
Result<void> write_json_file(const std::string& path, const json::Value& value);

// The saved test-case report: one compact JSON object, no line break.
Result<void> write_snapshot_file(const std::string& path, const sequence::Snapshot& snapshot);

// ".json": `report` indented; ".csv": the non-empty `csv` text after a byte-order mark
// ("报告内容为空" otherwise); anything else "请选择 JSON 或 CSV". The extension test ignores
// ASCII case.
Result<void> export_report(const std::string& path, const json::Value& report,
                           std::optional<std::string_view> csv);

// The frames of `log` in [from, to] to `path`: ".blf" BLF, ".csv" the frame CSV with `messages`
// for its signals, else the ASC dialect.
Result<void> export_frames(const std::string& path, const Log& log, uint64_t from, uint64_t to,
                           const std::vector<Message>& messages);

}  // namespace kv::formats
