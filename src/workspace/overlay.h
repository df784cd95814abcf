// The comparison of the current log with up to seven other logs of the project: one traced signal
// read from every log in its own time, its samples kept per log with the log's gaps, read back in
// time windows (thinned curves, range statistics, the sample at the cursor) and re-checked against
// a freshly opened log before the user jumps into it.
//
// The comparison owns copies of everything it reads: the project logs opened for it are dropped
// once their samples are taken, and later changes to the workspace never reach it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/error.h"
#include "formats/formats.h"
#include "formats/log.h"
#include "json/value.h"
#include "records/db.h"
#include "records/workspace.h"
#include "workspace/signals.h"
#include "workspace/view.h"

namespace kv::workspace {

// One compared log.
struct OverlaySource {
  std::optional<uint64_t> index;   // its position in the project's logs; none: the current log
  std::optional<uint64_t> anchor;  // the time of its selected frame, when that frame is timed
  std::optional<uint64_t> seq;     // its selected frame
  SignalSeries series;             // every sample of the traced signal, in time order
  std::vector<Mark> gaps;          // the log's range marks
  RangeMarks ranges{{}};           // `gaps`, ready for the "marked range between" test
};

// The open comparison; the first source is the current log, the reference of the drift fit.
struct Overlay {
  std::string token;
  std::vector<OverlaySource> sources{};
};

// The sources a comparison may hold, the current log included.
inline constexpr size_t kMinOverlaySources = 2;
inline constexpr size_t kMaxOverlaySources = 8;
// The plot width the curves of a read are thinned to.
inline constexpr uint64_t kOverlayColumns = 980;

inline constexpr std::string_view kOverlayCancelled = "已取消对比";

// The argument of an opening, as the record reader reads it.
Result<Request> read_overlay_request(const json::Value& arg);

// Builds the comparison, checking the sources in request order: "请选择当前日志和另外 1–7 份日志",
// "缺少对比标识", then per source "不可重复选择日志", "通道应在 1–256 之间", "CAN ID 0x{}
// 超出范围", "CAN {} 缺少信号 {}，可改用原始字节", "不同通道的信号单位不一致", "对比日志已移除",
// the errors of open_source and signal_value, "已取消对比"; at last "当前日志没有可用样本，请检查
// ID、信号或字节".
//
// Project logs are opened concurrently, a few at a time; `progress` (called from one thread at a
// time) sees each log's import scaled into its share of the whole, never decreasing, and (j + 1) ×
// 100 / n after source j. When it answers false the opening ends with "已取消对比", also when it
// stopped an import.
Result<Overlay> open_overlay(const formats::Log& current, std::span<const Source> logs,
                             const Db& db, const Request& request,
                             const formats::Progress& progress = {});

// The opening's reply: per source {anchor, count, first, last}, null where there is no value.
json::Value summarize_overlay(const Overlay& overlay);

// One window per source, paired by position: per source an object with `points` (when `graph`),
// `range` (when the window has `b` and samples lie between the cursors) and `hit` (when the cursor
// lies within the samples). "对比来源已变更", "时间窗口无效".
Result<json::Value> read_overlay(const Overlay& overlay, std::span<const Window> windows,
                                 bool graph);

// The value of the sample of frame `seq` in the source of project log `index`, once `log` (that
// log opened afresh) and `db` still give it exactly: "来源已变更", "缺少对比信号",
// "对比样本不存在", "日志已变化，请重新比较".
Result<double> overlay_sample(const Overlay& overlay, uint64_t index, uint64_t seq,
                              const formats::Log& log, const Db& db);

}  // namespace kv::workspace
