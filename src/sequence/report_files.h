// The size bounds of the files a user opens whole (plan and motor reports, suites), checked while
// reading, and the one bounded reader of such a JSON document. Writers refuse what the reader
// would refuse, so every file written reads back.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.h"
#include "json/reader.h"
#include "json/value.h"
#include "records/bench_report.h"

namespace kv::sequence {

inline constexpr uint64_t kReportLimit = live_test::kReportFileLimit;  // 64 MiB
inline constexpr std::string_view kReportTooLarge = live_test::kReportTooLarge;
inline constexpr uint64_t kSuiteLimit = uint64_t{256} << 20;
inline constexpr std::string_view kSuiteTooLarge = "套件超过 256 MiB";

// A bound on the values a tree read from a file may hold (json::Reader::limit_values).
struct TreeBudget {
  uint64_t values = UINT64_MAX;
  std::string_view over;
};

// One JSON document from a file of at most `limit` bytes (`over` past it): the open failure, the
// reader's texts, "trailing characters", the budget's text. With a rule, the tree keeps only what
// it names.
Result<json::Value> read_json_document(const std::string& path, uint64_t limit,
                                       std::string_view over, const json::Keep* keep = nullptr,
                                       TreeBudget budget = {});

// `text` unless it is longer than `limit` (then `over`).
Result<void> check_written_size(std::string_view text, uint64_t limit, std::string_view over);

}  // namespace kv::sequence
