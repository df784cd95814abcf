// The saved motor test report: its value form, written from a stored case, and the check that
// trusts a report only when its result agrees with its own frames (the command request at time 0,
// the first valid status frame, the arrival and the pass verdict). The case is not run again.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/error.h"
#include "formats/log.h"
#include "json/reader.h"
#include "json/value.h"
#include "records/db.h"
#include "records/frame.h"
#include "records/virtual_test.h"

namespace kv::sequence {

// The one channel of motor reports and the name of their evidence.
inline constexpr std::string_view kMotorChannel = "vCAN 1";
inline constexpr std::string_view kMotorEvidence = "测试证据";

struct MotorRecord {
  Outcome outcome;
  formats::Log evidence;
  Db db;
};

// {version 2, clock "virtual", result, channel "vCAN 1", dbc (channel 1), asc}; the DBC and ASC
// writers' errors.
Result<json::Value> motor_report_json(const Outcome& outcome, const formats::Log& evidence,
                                      const Db& db);

// The report's own verdict checked against its frames; the first broken rule's text.
Result<MotorRecord> check_motor_report(const json::Value& report);
// What of a report the check reads: the members above (the older form's too) and the result's own
// members. A report read with this rule (json::Reader::parse_value) gives the check the same
// answer as the whole tree, while members it never reads cost no memory, however large.
const json::Keep& motor_report_members();
// The values that tree may hold. The rule keeps a few dozen of a report; beyond them only a record
// given in its array form is kept whole, and a file of small numbers there must not fill memory.
inline constexpr uint64_t kReportValueLimit = 100'000;
inline constexpr std::string_view kReportTooManyValues = "报告超过 10 万个值";
// A report's tree by that rule and within that budget, from a reader standing before it.
template <class S> Result<json::Value> read_motor_report_value(json::Reader<S>& r) {
  r.limit_values(kReportValueLimit, std::string(kReportTooManyValues));
  return r.parse_value(motor_report_members());
}
// The same from a report file (within its 64 MiB).
Result<json::Value> read_motor_report_file(const std::string& path);

// The first timed, transmitted command frame of the message's key and length.
std::optional<size_t> find_request_frame(std::span<const Frame> frames, const Message& command);
// From `start` on: the first timed, received status frame of the message's key and length whose
// signal is active and decodes inside its limits.
std::optional<size_t> find_response_frame(std::span<const Frame> frames, size_t start,
                                          const Message& status, const Signal& speed);
bool all_steps_passed(std::span<const std::string> steps);

}  // namespace kv::sequence
