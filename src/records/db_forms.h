// The JSON forms of the signal database records: Props, Definition, Catalog, Mux, Signal,
// Message and Db, each described once and read from a value tree or straight from JSON text
// (a memory buffer or a file), and written as a value tree or as compact text.
//
//   read_db_json(value)            the project file's db, request arguments
//   read_db_json(reader)           the db of a bench report or a saved run, read from text
//   write_db_json(db)              the value form: every object's keys in ascending byte order
//   write_db_json(sink, db)        compact text in declaration order, into memory or a file sink
//
// Number-keyed maps (value labels by i64, channel maps by u16) are objects with decimal keys:
// compact text lists them numerically ("2" before "10"), the value form as texts ("10" before
// "2"). Attribute values, defaults and range bounds are texts in every form.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/error.h"
#include "json/reader.h"
#include "json/value.h"
#include "records/db.h"
#include "records/fields.h"
#include "records/frame_forms.h"

namespace kv::records {

template <> struct Fields<Props> {
  static constexpr std::string_view name = "Props";
  static inline const auto list = std::tuple{
      defaulted<&Props::comment>("comment"),
      defaulted<&Props::values>("values"),
  };
};

template <> struct Fields<Definition> {
  static constexpr std::string_view name = "Definition";
  static inline const auto list = std::tuple{
      required<&Definition::scope>("scope"),
      required<&Definition::kind>("kind"),
      required<&Definition::args>("args"),
      optional<&Definition::default_>("default"),
  };
};

template <> struct Fields<Catalog> {
  static constexpr std::string_view name = "Catalog";
  static inline const auto list = std::tuple{
      required<&Catalog::definitions>("definitions"),
      required<&Catalog::network>("network"),
      required<&Catalog::nodes>("nodes"),
  };
};

// A multiplexor range: [low, high], both u32, "an array of length 2".
using Ranges = List<ArrayPair<U32>>;

template <> struct Fields<Mux> {
  static constexpr std::string_view name = "Mux";
  static inline const auto list = std::tuple{
      required<&Mux::parent>("parent"),
      required<&Mux::ranges, Ranges>("ranges"),
  };
};

// Value texts keyed by the raw value.
using Labels = NumMap<I64, Text>;

template <> struct Fields<Signal> {
  static constexpr std::string_view name = "Signal";
  static inline const auto list = std::tuple{
      defaulted<&Signal::props>("props"),
      defaulted<&Signal::float_type>("float_type"),
      defaulted<&Signal::selector>("selector"),
      optional_default_none<&Signal::mux>("mux"),
      required<&Signal::name>("name"),
      required<&Signal::start>("start"),
      required<&Signal::bits>("bits"),
      required<&Signal::little>("little"),
      required<&Signal::signed_>("signed"),
      required<&Signal::factor>("factor"),
      required<&Signal::offset>("offset"),
      optional<&Signal::min>("min"),
      optional<&Signal::max>("max"),
      required<&Signal::unit>("unit"),
      defaulted<&Signal::labels, Labels>("labels"),
      defaulted<&Signal::receiver>("receiver"),
      defaulted<&Signal::tentative>("tentative"),
  };
};

template <> struct Fields<Message> {
  static constexpr std::string_view name = "Message";
  static inline const auto list = std::tuple{
      defaulted<&Message::props>("props"),  required<&Message::key>("key"),
      required<&Message::name>("name"),     required<&Message::len, Usize>("len"),
      required<&Message::sender>("sender"), required<&Message::fields>("fields"),
  };
};

// Per-channel maps, keyed by the channel number.
using CatalogsByChannel = NumMap<U16, Record<Catalog>>;
using TextsByChannel = NumMap<U16, List<Text>>;

template <> struct Fields<Db> {
  static constexpr std::string_view name = "Db";
  static inline const auto list = std::tuple{
      defaulted<&Db::catalogs, CatalogsByChannel>("catalogs"),
      required<&Db::messages>("messages"),
      required<&Db::nodes>("nodes"),
      defaulted<&Db::channel_nodes, TextsByChannel>("channel_nodes"),
      required<&Db::warnings>("warnings"),
      defaulted<&Db::files>("files"),
      defaulted<&Db::bindings, TextsByChannel>("bindings"),
  };
};

}  // namespace kv::records

namespace kv {

using LabelMap = std::map<int64_t, std::string>;

// ---- from a value tree: an object by key, an array by position, anything else refused ----

Result<Props> read_props_json(const json::Value& v);
Result<Definition> read_definition_json(const json::Value& v);
Result<Catalog> read_catalog_json(const json::Value& v);
Result<Mux> read_mux_json(const json::Value& v);
Result<Signal> read_signal_json(const json::Value& v);
Result<LabelMap> read_label_map(const json::Value& v);
Result<Message> read_message_json(const json::Value& v);
Result<Db> read_db_json(const json::Value& v);

// The field of a signal's object-form key, compared byte for byte; none for any other key.
std::optional<size_t> signal_field_id(std::string_view key);

// ---- from JSON text: the reader stands before the value and is left just after it ----
// Defined in db_forms.cpp for memory buffers (json::BufferSource) and files (json::FileSource).

template <class S> Result<Props> read_props_json(json::Reader<S>& r);
template <class S> Result<Definition> read_definition_json(json::Reader<S>& r);
template <class S> Result<Catalog> read_catalog_json(json::Reader<S>& r);
template <class S> Result<Mux> read_mux_json(json::Reader<S>& r);
template <class S> Result<Signal> read_signal_json(json::Reader<S>& r);
template <class S> Result<Message> read_message_json(json::Reader<S>& r);
template <class S> Result<Db> read_db_json(json::Reader<S>& r);
template <class S> Result<std::vector<Signal>> parse_signal_list(json::Reader<S>& r);
template <class S> Result<std::vector<Message>> parse_message_list(json::Reader<S>& r);
template <class S> Result<std::vector<std::string>> parse_string_list(json::Reader<S>& r);
template <class S>
Result<std::vector<std::pair<uint32_t, uint32_t>>> parse_range_list(json::Reader<S>& r);
template <class S> Result<LabelMap> read_label_map(json::Reader<S>& r);

// ---- writers: the value form, and compact text into any sink (write/put) ----

json::Value write_props_json(const Props& p);
json::Value write_definition_json(const Definition& d);
json::Value write_catalog_json(const Catalog& c);
json::Value write_mux_json(const Mux& m);
json::Value write_signal_json(const Signal& s);
json::Value write_message_json(const Message& m);
json::Value write_db_json(const Db& db);
// The same value form held as its compact text (a raw value), written without building the tree:
// for replies, where the tree of a large database would take some forty bytes per byte of text.
json::Value write_db_json_text(const Db& db);

// A file sink keeps its first failure; the caller looks at it once the record is written.
template <class Sink> void write_props_json(Sink& s, const Props& p) {
  records::write_compact(s, p);
}
template <class Sink> void write_definition_json(Sink& s, const Definition& d) {
  records::write_compact(s, d);
}
template <class Sink> void write_catalog_json(Sink& s, const Catalog& c) {
  records::write_compact(s, c);
}
template <class Sink> void write_mux_json(Sink& s, const Mux& m) { records::write_compact(s, m); }
template <class Sink> void write_signal_json(Sink& s, const Signal& x) {
  records::write_compact(s, x);
}
template <class Sink> void write_message_json(Sink& s, const Message& m) {
  records::write_compact(s, m);
}
template <class Sink> void write_db_json(Sink& s, const Db& db) { records::write_compact(s, db); }

// Field writers of the value form: one entry `key` in the parent object being built, in its
// ascending key order; a key already present takes the new value.
void write_props_field(json::Object& parent, std::string_view key, const Props& p);
void write_signal_field(json::Object& parent, std::string_view key, const Signal& s);
void write_db_field(json::Object& parent, std::string_view key, const Db& db);

}  // namespace kv
