// The JSON forms of a live bench test, read from a request argument or from a saved bench report,
// and written into the report.
//
//   {"kind": "wait", "condition": {"key": {...}}, "timeout_ms": 1000}   ["delay", 100]
//
// The step's "kind" may stand anywhere in its object; the rest of the step is buffered and then
// read as the kind's fields, so a frame's direction inside a step also accepts {"Tx": {}}.
#pragma once

#include <array>
#include <string_view>
#include <tuple>

#include "core/error.h"
#include "json/reader.h"
#include "json/value.h"
#include "records/fields.h"
#include "records/frame_forms.h"
#include "records/live_test.h"
#include "records/task_forms.h"

namespace kv::records {

template <> struct Cases<live_test::Step> {
  static constexpr std::string_view name = "Step";
  static constexpr std::array<std::string_view, 4> names = {"send", "wait", "delay", "mark"};
};

template <> struct Fields<live_test::steps::Send> {
  static constexpr std::string_view name = "variant Step::Send";
  static inline const auto list = std::tuple{required<&live_test::steps::Send::frame>("frame")};
};

template <> struct Fields<live_test::steps::Wait> {
  static constexpr std::string_view name = "variant Step::Wait";
  static inline const auto list = std::tuple{
      required<&live_test::steps::Wait::condition>("condition"),
      required<&live_test::steps::Wait::timeout_ms>("timeout_ms"),
  };
};

template <> struct Fields<live_test::steps::Delay> {
  static constexpr std::string_view name = "variant Step::Delay";
  static inline const auto list = std::tuple{required<&live_test::steps::Delay::ms>("ms")};
};

template <> struct Fields<live_test::steps::Mark> {
  static constexpr std::string_view name = "variant Step::Mark";
  static inline const auto list = std::tuple{required<&live_test::steps::Mark::text>("text")};
};

template <> struct Fields<live_test::Plan> {
  static constexpr std::string_view name = "Plan";
  static inline const auto list = std::tuple{
      required<&live_test::Plan::name>("name"),
      required<&live_test::Plan::steps>("steps"),
  };
};

}  // namespace kv::records

namespace kv {

// ---- from a value tree (the `plan` argument of a bench test) ----

Result<live_test::Plan> read_live_plan_json(const json::Value& v);

// ---- from JSON text (the plan inside a saved bench report): the reader stands before the
// value and is left just after it ----

template <class S> Result<live_test::Plan> read_live_plan_json(json::Reader<S>& r) {
  return records::read_json<live_test::Plan>(r);
}

// ---- writers: the value form ("kind" sorted among the fields), and compact text ("kind"
// first) into any sink ----

json::Value write_live_plan_json(const live_test::Plan& p);
json::Value write_live_step_json(const live_test::Step& s);
template <class Sink> void write_live_plan_json(Sink& s, const live_test::Plan& p) {
  records::write_compact(s, p);
}
template <class Sink> void write_live_step_json(Sink& s, const live_test::Step& x) {
  records::write_compact(s, x);
}

}  // namespace kv
