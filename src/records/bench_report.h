// The result of a live bench test: the plan, one row per finished step, the frames that serve as
// evidence, the signal database it judged with and the channel snapshot taken at the start; and
// the bounds a report read back must keep.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"
#include "records/db.h"
#include "records/frame.h"
#include "records/live_test.h"

namespace kv::live_test {

// One row of a report: a finished step, or the row that ends a test that did not pass.
struct Row {
  uint64_t index = 0;  // the step's position in the plan
  uint64_t start_us = 0;
  uint64_t end_us = 0;
  std::string status;  // "passed", or the test's new status
  std::string detail;
  std::optional<uint64_t> evidence;  // position in the report's frames of the proving frame

  friend bool operator==(const Row&, const Row&) = default;
};

struct Report {
  uint32_t version = 1;
  json::Value devices;  // the channel entries at the start of the test, kept as built
  Plan plan;
  std::vector<Row> rows;
  std::vector<Frame> frames;
  Db db;
  uint64_t start_us = 0;
  uint64_t end_us = 0;
  std::string status;  // "running", "passed", "failed", "insufficient", "cancelled"

  friend bool operator==(const Report&, const Report&) = default;
};

inline constexpr uint32_t kReportVersion = 1;
inline constexpr uint64_t kReportFileLimit = uint64_t{64} << 20;  // a file of exactly this reads
inline constexpr size_t kMaxReportRows = 256;
inline constexpr size_t kMaxReportFrames = 100000;

inline constexpr std::string_view kReportTooLarge = "报告超过 64 MiB";
inline constexpr std::string_view kReportInvalid = "报告版本或证据数量无效";

}  // namespace kv::live_test
