// The JSON forms of the step plans, their steps (a tagged record by "kind"), the runs with their
// result rows, and the saved test-case report read and written in one pass.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <tuple>

#include "core/error.h"
#include "json/reader.h"
#include "json/value.h"
#include "records/db_forms.h"
#include "records/fields.h"
#include "records/frame_forms.h"
#include "records/sequence.h"
#include "records/task_forms.h"
#include "records/virtual_test_forms.h"
#include "records/wire_forms.h"

namespace kv::records {

template <> struct Cases<sequence::Step> {
  static constexpr std::string_view name = "Step";
  static constexpr std::array<std::string_view, 12> names = {"probe", "init", "send", "reply",
                                                             "sync",  "gap",  "wait", "delay",
                                                             "check", "hold", "mark", "stop"};
};

template <> struct Fields<sequence::steps::Probe> {
  static constexpr std::string_view name = "variant Step::Probe";
  static inline const auto list = std::tuple{required<&sequence::steps::Probe::probe>("probe")};
};

// In the array form `motor` must be given (null for none); an object may leave it out.
template <> struct Fields<sequence::steps::Init> {
  static constexpr std::string_view name = "variant Step::Init";
  static inline const auto list = std::tuple{optional<&sequence::steps::Init::motor>("motor")};
};

template <> struct Fields<sequence::steps::Send> {
  static constexpr std::string_view name = "variant Step::Send";
  static inline const auto list = std::tuple{
      required<&sequence::steps::Send::task>("task"),
      required<&sequence::steps::Send::signal>("signal"),
      required<&sequence::steps::Send::value>("value"),
  };
};

template <> struct Fields<sequence::steps::Reply> {
  static constexpr std::string_view name = "variant Step::Reply";
  static inline const auto list = std::tuple{
      required<&sequence::steps::Reply::task>("task"),
      required<&sequence::steps::Reply::signal>("signal"),
      required<&sequence::steps::Reply::value>("value"),
  };
};

template <> struct Fields<sequence::Target> {
  static constexpr std::string_view name = "Target";
  static inline const auto list = std::tuple{
      required<&sequence::Target::key>("key"),
      required<&sequence::Target::fd>("fd"),
      defaulted<&sequence::Target::signal>("signal"),
  };
};

template <> struct Fields<sequence::steps::Sync> {
  static constexpr std::string_view name = "variant Step::Sync";
  static inline const auto list = std::tuple{
      required<&sequence::steps::Sync::targets>("targets"),
      required<&sequence::steps::Sync::timeout>("timeout"),
      required<&sequence::steps::Sync::skew>("skew"),
  };
};

template <> struct Fields<sequence::steps::Gap> {
  static constexpr std::string_view name = "variant Step::Gap";
  static inline const auto list = std::tuple{
      required<&sequence::steps::Gap::after>("after"),
      required<&sequence::steps::Gap::ms>("ms"),
  };
};

// `signal` may be left out in both forms (an empty content then reports position 1).
template <> struct Fields<sequence::steps::Wait> {
  static constexpr std::string_view name = "variant Step::Wait";
  static inline const auto list = std::tuple{
      defaulted<&sequence::steps::Wait::signal>("signal"),
      required<&sequence::steps::Wait::key>("key"),
      required<&sequence::steps::Wait::timeout>("timeout"),
      required<&sequence::steps::Wait::fd>("fd"),
  };
};

template <> struct Fields<sequence::steps::Delay> {
  static constexpr std::string_view name = "variant Step::Delay";
  static inline const auto list = std::tuple{required<&sequence::steps::Delay::ms>("ms")};
};

template <> struct Fields<sequence::steps::Check> {
  static constexpr std::string_view name = "variant Step::Check";
  static inline const auto list = std::tuple{
      required<&sequence::steps::Check::signal>("signal"),
      required<&sequence::steps::Check::min>("min"),
      required<&sequence::steps::Check::max>("max"),
      required<&sequence::steps::Check::data>("data"),
  };
};

template <> struct Fields<sequence::steps::Hold> {
  static constexpr std::string_view name = "variant Step::Hold";
  static inline const auto list = std::tuple{
      required<&sequence::steps::Hold::key>("key"),
      required<&sequence::steps::Hold::signal>("signal"),
      required<&sequence::steps::Hold::min>("min"),
      required<&sequence::steps::Hold::max>("max"),
      required<&sequence::steps::Hold::timeout>("timeout"),
      required<&sequence::steps::Hold::ms>("ms"),
  };
};

template <> struct Fields<sequence::steps::Mark> {
  static constexpr std::string_view name = "variant Step::Mark";
  static inline const auto list = std::tuple{required<&sequence::steps::Mark::text>("text")};
};

template <> struct Fields<sequence::steps::Stop> {
  static constexpr std::string_view name = "variant Step::Stop";
  static inline const auto list = std::tuple{required<&sequence::steps::Stop::name>("name")};
};

template <> struct Fields<sequence::Plan> {
  static constexpr std::string_view name = "Plan";
  static inline const auto list = std::tuple{
      required<&sequence::Plan::name>("name"),
      required<&sequence::Plan::steps>("steps"),
  };
};

// A saved run is refused when its plan has more than 256 steps or rows, or it holds more than
// 100,000 frames; its reader refuses the element past those as it begins, so that a file of
// millions never becomes records first. The re-check that follows gives the same text.
inline constexpr std::string_view kSavedRunInvalid = "步骤报告格式无效";
inline constexpr size_t kSavedRunSteps = 256;
inline constexpr size_t kSavedRunFrames = 100'000;
// The values buffered for the steps of a saved run while their kinds are read (a step holds a
// few dozen), past which a step of millions of values is refused with that text.
inline constexpr uint64_t kSavedRunStepValues = 1'000'000;

// The plan of a saved run: the fields of Plan, the steps within their bound.
struct SavedPlanFields {
  static constexpr std::string_view name = "Plan";
  static inline const auto list = std::tuple{
      required<&sequence::Plan::name>("name"),
      required<&sequence::Plan::steps,
               AtMost<Codec<sequence::Step>, kSavedRunSteps, kSavedRunInvalid>>("steps"),
  };
};

// `proof` leaves no key when none; `request`, `seq` and `until` are written as null.
template <> struct Fields<sequence::ResultRow> {
  static constexpr std::string_view name = "ResultRow";
  static inline const auto list = std::tuple{
      optional_default_none<&sequence::ResultRow::proof>("proof").left_out_when_none(),
      required<&sequence::ResultRow::start>("start"),
      required<&sequence::ResultRow::end>("end"),
      optional<&sequence::ResultRow::seq, Usize>("seq"),
      defaulted<&sequence::ResultRow::matches, List<Usize>>("matches"),
      optional<&sequence::ResultRow::until>("until"),
      required<&sequence::ResultRow::detail>("detail"),
      required<&sequence::ResultRow::status>("status"),
  };
};

template <> struct Fields<sequence::Run> {
  static constexpr std::string_view name = "Run";
  static inline const auto list = std::tuple{
      required<&sequence::Run::plan, Record<sequence::Plan, SavedPlanFields>>("plan"),
      required<&sequence::Run::rows,
               AtMost<Codec<sequence::ResultRow>, kSavedRunSteps, kSavedRunInvalid>>("rows"),
      optional<&sequence::Run::request, Usize>("request"),
      required<&sequence::Run::passed>("passed"),
      required<&sequence::Run::cancelled>("cancelled"),
      required<&sequence::Run::elapsed>("elapsed"),
  };
};

template <> struct Fields<sequence::Snapshot> {
  static constexpr std::string_view name = "Snapshot";
  static inline const auto list = std::tuple{
      required<&sequence::Snapshot::version>("version"),
      required<&sequence::Snapshot::channel>("channel"),
      required<&sequence::Snapshot::run>("run"),
      required<&sequence::Snapshot::db>("db"),
      required<&sequence::Snapshot::frames,
               AtMost<Codec<Frame>, kSavedRunFrames, kSavedRunInvalid>>("frames"),
      required<&sequence::Snapshot::events>("events"),
  };
};

}  // namespace kv::records

namespace kv {

// ---- from a value tree (the `plan` of `run_plan`) ----

Result<sequence::Plan> read_sequence_plan_json(const json::Value& v);

// ---- from JSON text: the reader stands before the value and is left just after it ----

template <class S> Result<sequence::Plan> read_sequence_plan_json(json::Reader<S>& r) {
  return records::read_json<sequence::Plan>(r);
}

// ---- the saved test-case report ----

// A bound on the bytes a report may hold, checked while reading; going past it fails with
// `message` (the caller's text, since the limit is the caller's). The default is no bound.
struct SizeLimit {
  uint64_t bytes = std::numeric_limits<uint64_t>::max();
  std::string message;
};

// One Snapshot, then only whitespace up to the end, read in one pass without a value tree:
// from bytes held in memory, or from an opened file (taken over and closed when done).
Result<sequence::Snapshot> read_snapshot_json(std::string_view bytes, const SizeLimit& limit = {});
Result<sequence::Snapshot> read_snapshot_json(json::FileSource file, const SizeLimit& limit = {});

// The report text: one compact line, no whitespace and no final line break. Into a sink
// (write/put); when the sink keeps a failure (status()), that is the result.
template <class Sink> Result<void> write_snapshot_json(Sink& s, const sequence::Snapshot& snap) {
  records::write_compact(s, snap);
  return records::sink_status(s);
}
std::string write_snapshot_json(const sequence::Snapshot& snap);

// ---- writers: the value form, and compact text into any sink (write/put) ----

json::Value write_sequence_step_json(const sequence::Step& s);
json::Value write_run_json(const sequence::Run& r);
json::Value write_result_row_json(const sequence::ResultRow& r);
template <class Sink> void write_sequence_step_json(Sink& s, const sequence::Step& st) {
  records::write_compact(s, st);
}
template <class Sink> void write_run_json(Sink& s, const sequence::Run& r) {
  records::write_compact(s, r);
}
template <class Sink> void write_result_row_json(Sink& s, const sequence::ResultRow& r) {
  records::write_compact(s, r);
}

}  // namespace kv
