// The JSON forms of a bench report and its file.
//
// The file is the report's value form printed with two-space indentation, keys in ascending
// byte order, no final line break:
//
//   {
//     "db": {...},
//     "devices": [...],
//     "end_us": 20,
//     "frames": [],
//     "plan": {
//       "name": "t",
//       "steps": []
//     },
//     "rows": [],
//     "start_us": 10,
//     "status": "running",
//     "version": 1
//   }
//
// It is read back straight from text, at most 64 MiB: the size is checked before reading and
// the bound again while reading, so a file that grows in between is never read past the bound.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "core/error.h"
#include "json/value.h"
#include "json/writer.h"
#include "records/any_value.h"
#include "records/bench_report.h"
#include "records/db_forms.h"
#include "records/fields.h"
#include "records/frame_forms.h"
#include "records/live_test_forms.h"

namespace kv::records {

template <> struct Fields<live_test::Row> {
  static constexpr std::string_view name = "Row";
  static inline const auto list = std::tuple{
      required<&live_test::Row::index, Usize>("index"),
      required<&live_test::Row::start_us>("start_us"),
      required<&live_test::Row::end_us>("end_us"),
      required<&live_test::Row::status>("status"),
      required<&live_test::Row::detail>("detail"),
      optional<&live_test::Row::evidence, Usize>("evidence"),
  };
};

template <> struct Fields<live_test::Report> {
  static constexpr std::string_view name = "Report";
  static inline const auto list = std::tuple{
      required<&live_test::Report::version>("version"),
      defaulted<&live_test::Report::devices>("devices"),
      required<&live_test::Report::plan>("plan"),
      required<&live_test::Report::rows>("rows"),
      required<&live_test::Report::frames>("frames"),
      required<&live_test::Report::db>("db"),
      required<&live_test::Report::start_us>("start_us"),
      required<&live_test::Report::end_us>("end_us"),
      required<&live_test::Report::status>("status"),
  };
};

}  // namespace kv::records

namespace kv {

// ---- reading ----

// A whole document held in memory: one report, then only whitespace.
Result<live_test::Report> read_report_text(std::string_view text);
// A whole report file: refused with "报告超过 64 MiB" when larger than `limit` (the size the file
// system gives, and again while reading); otherwise one report, then only whitespace. The
// file's own errors carry the operating system's text.
Result<live_test::Report> read_report_file(const std::string& path,
                                           uint64_t limit = live_test::kReportFileLimit);
// What the bench accepts of a report read back: version 1, at most 256 rows and 100,000
// frames; otherwise "报告版本或证据数量无效".
Result<void> check_report(const live_test::Report& r);
// The read-report action's whole read: read_report_file, then check_report.
Result<live_test::Report> open_report_file(const std::string& path);

// ---- writing ----

json::Value write_row_json(const live_test::Row& r);
json::Value write_report_json(const live_test::Report& r);
// The file's text: the value form in the indented layout, no final line break.
std::string report_file_text(const live_test::Report& r);
// The file's text into a sink (the atomic file writer's, or memory); when the sink keeps a
// failure (status()), that is the result.
template <class Sink> Result<void> write_report_file(Sink& s, const live_test::Report& r) {
  s.write(report_file_text(r));
  return records::sink_status(s);
}

}  // namespace kv
