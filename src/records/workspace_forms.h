// The JSON forms of the project's log library and database sources, the frame filter, the traced
// signals, the multi-log comparison and the plotted point, and the small list forms read from
// request arguments and saved views.
//
//   Source     {"name", "path", "asc", "count", "duration", "events", "view"}; `view` is any
//              JSON value, kept as it came (number kinds included), null when none was saved
//   Filter     every field defaulted: {} and [] are the empty filter, [2] the changes layout
//   SourceRef  [index, channel]: index first, null for the current log
//   part set   [[2, "B"], [1, "A"], [1, "A"]] -> {(1, "A"), (2, "B")}
//   span       [channel, from, to]
//
// The readers check JSON shapes and widths only; ranges, counts and orders are the concern of
// the code that uses the records.
#pragma once

#include <set>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/error.h"
#include "json/value.h"
#include "records/any_value.h"
#include "records/db_forms.h"
#include "records/fields.h"
#include "records/frame_forms.h"
#include "records/workspace.h"

namespace kv::records {

// An array collected into an ordered set: equal elements are merged.
template <class K> using Set = Sequence<K, std::set<typename K::value_type>, InsertInto>;

// The list forms, as kinds (so their value forms come from the same description).
using IndexList = List<U64>;
using IndexSet = Set<U64>;
using PartKind = Pair<U64, Text>;
using PartSet = Set<PartKind>;
using ChannelList = List<U16>;
using KeyMaskKind = Pair<Record<Key>, List<U8>>;
using KeyMaskList = List<KeyMaskKind>;
using SpanKind = Tuple<U16, U64, U64>;
using PointKind = Tuple<U64, F64, U64, Bool>;

template <> struct Fields<Origin> {
  static constexpr std::string_view name = "Origin";
  static inline const auto list = std::tuple{
      required<&Origin::path>("path"),
      required<&Origin::channel>("channel"),
      required<&Origin::text>("text"),
  };
};

template <> struct Fields<Source> {
  static constexpr std::string_view name = "Source";
  static inline const auto list = std::tuple{
      required<&Source::name>("name"),         required<&Source::path>("path"),
      required<&Source::asc>("asc"),           required<&Source::count>("count"),
      required<&Source::duration>("duration"), required<&Source::events>("events"),
      required<&Source::view>("view"),
  };
};

template <> struct Fields<Assets> {
  static constexpr std::string_view name = "Assets";
  static inline const auto list = std::tuple{
      required<&Assets::label>("label"),
      required<&Assets::logs>("logs"),
      required<&Assets::sources>("sources"),
  };
};

template <> struct Fields<Filter> {
  static constexpr std::string_view name = "Filter";
  static inline const auto list = std::tuple{
      defaulted<&Filter::view>("view", uint8_t{0}),
      defaulted<&Filter::query>("query"),
      defaulted<&Filter::name>("name"),
      defaulted<&Filter::protocol>("protocol"),
      defaulted<&Filter::channel>("channel", uint16_t{0}),
      defaulted<&Filter::dir>("dir"),
      defaulted<&Filter::format>("format"),
      defaulted<&Filter::data>("data"),
      defaulted<&Filter::errors>("errors", false),
      defaulted<&Filter::masked>("masked", false),
  };
};

template <> struct Fields<Trace> {
  static constexpr std::string_view name = "Trace";
  static inline const auto list = std::tuple{
      required<&Trace::key>("key"),
      required<&Trace::field>("field"),
      defaulted<&Trace::temporary>("temporary", false),
  };
};

template <> struct Fields<SourceRef> {
  static constexpr std::string_view name = "SourceRef";
  static inline const auto list = std::tuple{
      optional<&SourceRef::index>("index"),
      required<&SourceRef::channel>("channel"),
  };
};

template <> struct Fields<Request> {
  static constexpr std::string_view name = "Request";
  static inline const auto list = std::tuple{
      required<&Request::token>("token"),
      required<&Request::trace>("trace"),
      required<&Request::sources>("sources"),
      optional<&Request::seq>("seq"),
  };
};

template <> struct Fields<Window> {
  static constexpr std::string_view name = "Window";
  static inline const auto list = std::tuple{
      required<&Window::from>("from"),     required<&Window::to>("to"),
      required<&Window::cursor>("cursor"), optional<&Window::b>("b"),
      optional<&Window::focus>("focus"),
  };
};

}  // namespace kv::records

namespace kv {

// ---- records from a value tree: an object by key, an array by position ----

Result<Source> read_source_json(const json::Value& v);
Result<Assets> read_assets_json(const json::Value& v);
Result<Filter> read_filter_json(const json::Value& v);
Result<Trace> read_trace_json(const json::Value& v);
Result<Request> read_request_json(const json::Value& v);

// The asset list read straight from JSON text (the project file), without a value tree; defined
// for memory buffers and files.
template <class S> Result<Assets> read_assets_json(json::Reader<S>& r);

Result<std::vector<Origin>> read_origin_list(const json::Value& v);
Result<std::vector<Trace>> read_trace_list(const json::Value& v);
Result<std::vector<Window>> read_window_list(const json::Value& v);
Result<std::vector<SourceRef>> read_source_ref_list(const json::Value& v);

// The key matchers of Source and Filter objects: the field's position, or the record's field
// count (7, 10) for a key that is skipped. Whole keys, byte for byte.
size_t source_field_id(std::string_view key);
size_t filter_field_id(std::string_view key);

// ---- list forms ----

// Unsigned integers in the given order, duplicates kept.
Result<std::vector<uint64_t>> read_index_list(const json::Value& v);
// Unsigned integers collected ascending, duplicates merged.
Result<std::set<uint64_t>> read_index_set(const json::Value& v);
// [integer, text] pairs collected by the integer, then the text's bytes; equal pairs merged.
Result<std::set<SignalPart>> read_part_set(const json::Value& v);
Result<SignalPart> part_from_array(const json::Value& v);
// Unsigned 16-bit channel numbers in the given order.
Result<std::vector<uint16_t>> read_channel_list(const json::Value& v);
// [Key, bytes] pairs in the given order; any key, any number of bytes.
Result<std::vector<KeyMask>> read_key_mask_list(const json::Value& v);
Result<KeyMask> key_mask_from_array(const json::Value& v);
// [channel, from, to].
Result<ChannelSpan> channel_span_from_array(const json::Value& v);

// ---- writers: the value form ----

json::Value write_source_json(const Source& s);
json::Value write_assets_json(const Assets& a);
json::Value write_trace_json(const Trace& t);
// [us, value, seq, gap]; a value that is not finite is null.
json::Value write_point_json(const Point& p);
json::Value write_points_json(const std::vector<Point>& points);

}  // namespace kv
