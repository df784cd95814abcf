// The JSON forms of the transmit tasks, their rules and formulas, and the bench's responder
// nodes with their match conditions: read from a value tree or from JSON text, written in the
// value form and as compact text into any sink.
#pragma once

#include <string_view>
#include <tuple>
#include <vector>

#include "core/error.h"
#include "json/reader.h"
#include "json/value.h"
#include "records/fields.h"
#include "records/frame_forms.h"
#include "records/task.h"

namespace kv::records {

template <> struct Fields<Rule> {
  static constexpr std::string_view name = "Rule";
  static inline const auto list = std::tuple{
      required<&Rule::signal>("signal"),
      required<&Rule::min>("min"),
      required<&Rule::max>("max"),
      required<&Rule::timeout>("timeout"),
  };
};

template <> struct Fields<Formula> {
  static constexpr std::string_view name = "Formula";
  static inline const auto list = std::tuple{
      required<&Formula::variable>("variable"),
      required<&Formula::initial>("initial"),
      required<&Formula::expression>("expression"),
      required<&Formula::signal>("signal"),
      required<&Formula::byte>("byte"),
  };
};

// `remote`, `rule` and `compute` leave no key when none; `trigger` is written as null.
template <> struct Fields<Task> {
  static constexpr std::string_view name = "Task";
  static inline const auto list = std::tuple{
      optional_default_none<&Task::remote>("remote").left_out_when_none(),
      required<&Task::name>("name"),
      defaulted<&Task::group>("group"),
      required<&Task::key>("key"),
      required<&Task::fd>("fd"),
      required<&Task::data>("data"),
      required<&Task::period>("period"),
      required<&Task::count>("count"),
      required<&Task::delay>("delay"),
      optional<&Task::trigger>("trigger"),
      optional_default_none<&Task::rule>("rule").left_out_when_none(),
      optional_default_none<&Task::compute>("compute").left_out_when_none(),
      defaulted<&Task::node>("node", false),
  };
};

template <> struct Fields<Match> {
  static constexpr std::string_view name = "Match";
  static inline const auto list = std::tuple{
      required<&Match::key>("key"),        defaulted<&Match::fd>("fd", false),
      defaulted<&Match::data>("data"),     defaulted<&Match::mask>("mask"),
      defaulted<&Match::signal>("signal"), defaulted<&Match::min>("min", 0.0),
      defaulted<&Match::max>("max", 0.0),
  };
};

template <> struct Fields<Node> {
  static constexpr std::string_view name = "Node";
  static inline const auto list = std::tuple{
      required<&Node::name>("name"),           optional<&Node::trigger>("trigger"),
      required<&Node::frame>("frame"),         required<&Node::delay_ms>("delay_ms"),
      required<&Node::period_ms>("period_ms"), required<&Node::count>("count"),
  };
};

}  // namespace kv::records

namespace kv {

// ---- from a value tree (request arguments, the project's `ui` snapshot) ----

Result<Task> read_task_json(const json::Value& v);
Result<std::vector<Task>> read_task_list(const json::Value& v);
Result<std::vector<Node>> read_node_list(const json::Value& v);

// ---- from JSON text: the reader stands before the value and is left just after it ----

template <class S> Result<Task> read_task_json(json::Reader<S>& r) {
  return records::read_json<Task>(r);
}

// ---- writers: the value form, and compact text into any sink (write/put) ----

json::Value write_formula_json(const Formula& f);
json::Value write_task_json(const Task& t);
json::Value write_match_json(const Match& m);
template <class Sink> void write_formula_json(Sink& s, const Formula& f) {
  records::write_compact(s, f);
}
template <class Sink> void write_task_json(Sink& s, const Task& t) { records::write_compact(s, t); }

}  // namespace kv
