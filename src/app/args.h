// The argument readers every handler uses, and the common arguments the action table reads.
// Every lookup treats the argument as an object; any other value (the boot path passes null)
// has no keys. A number counts only as a JSON integer of 0 or more that fits in 64 bits.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/error.h"
#include "json/value.h"

namespace kv::app {

// The value of `key`; null when absent.
const json::Value& arg_value(const json::Value& arg, std::string_view key);
// The text of `key`, or none when absent or not a text.
std::optional<std::string> arg_opt_text(const json::Value& arg, std::string_view key);
// The unsigned value of `key`, or none when absent or not such a number.
std::optional<uint64_t> arg_opt_u64(const json::Value& arg, std::string_view key);
// The unsigned value of `key`, 0 when absent.
uint64_t arg_u64(const json::Value& arg, std::string_view key);
// The text of `key`; the empty text when absent or not a text.
std::string arg_text(const json::Value& arg, std::string_view key);
// The text of "path", or "未选择文件".
Result<std::string> arg_path(const json::Value& arg);

// Read for the workspace group after its guards. `from` and `to` are also the window of a frame
// export: the whole log when absent.
struct CommonArgs {
  uint64_t limit = UINT64_MAX;     // no limit when absent
  std::optional<uint64_t> focus;
  uint64_t from = 0;
  uint64_t to = UINT64_MAX;
  uint16_t channel = 0;            // the low 16 bits
};
CommonArgs read_common_args(const json::Value& arg);

// One point of a curve as `nearest` searches it.
struct CurvePoint {
  uint64_t us = 0;
  double value = 0;
  uint64_t seq = 0;
};

// The position of the point nearest to the argument's "time" (0 when absent) in a time-ordered
// list: the first point at or after the time, or the earlier neighbour when it is strictly
// closer (a tie keeps the later point); among points exactly at the time, the one carrying
// `preferred` wins. None for an empty list.
std::optional<size_t> nearest_point(const json::Value& arg, std::optional<uint64_t> preferred,
                                    std::span<const CurvePoint> points);

}  // namespace kv::app
