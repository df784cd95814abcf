// The signal database records over their sources (value tree, JSON text) and their written
// forms, shared by the tests of each record. Cases are tables: input, then the exact error text or
// nullptr for a good read.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "json/reader.h"
#include "json/writer.h"
#include "records/db_forms.h"
#include "support/fails_with.h"

namespace kv::db_forms_testing {

using kv::test::FailsWith;
using kv::test::Succeeds;

template <class T>
struct Tag {};

inline Result<Props> from_tree(Tag<Props>, const json::Value& v) { return read_props_json(v); }
inline Result<Definition> from_tree(Tag<Definition>, const json::Value& v) { return read_definition_json(v); }
inline Result<Catalog> from_tree(Tag<Catalog>, const json::Value& v) { return read_catalog_json(v); }
inline Result<Mux> from_tree(Tag<Mux>, const json::Value& v) { return read_mux_json(v); }
inline Result<Signal> from_tree(Tag<Signal>, const json::Value& v) { return read_signal_json(v); }
inline Result<Message> from_tree(Tag<Message>, const json::Value& v) { return read_message_json(v); }
inline Result<Db> from_tree(Tag<Db>, const json::Value& v) { return read_db_json(v); }

using TextReader = json::Reader<json::BufferSource>;
inline Result<Props> from_reader(Tag<Props>, TextReader& r) { return read_props_json(r); }
inline Result<Definition> from_reader(Tag<Definition>, TextReader& r) { return read_definition_json(r); }
inline Result<Catalog> from_reader(Tag<Catalog>, TextReader& r) { return read_catalog_json(r); }
inline Result<Mux> from_reader(Tag<Mux>, TextReader& r) { return read_mux_json(r); }
inline Result<Signal> from_reader(Tag<Signal>, TextReader& r) { return read_signal_json(r); }
inline Result<Message> from_reader(Tag<Message>, TextReader& r) { return read_message_json(r); }
inline Result<Db> from_reader(Tag<Db>, TextReader& r) { return read_db_json(r); }

// Parses the text into a tree first, then reads the record from the tree.
template <class T>
Result<T> via_tree(std::string_view text) {
  auto v = json::parse(text);
  if (!v) {
    ADD_FAILURE() << "fixture is not JSON: " << text << ": " << v.error().joined();
    return std::unexpected(v.error());
  }
  return from_tree(Tag<T>{}, *v);
}

// Reads the record straight from the text as a whole document.
template <class T>
Result<T> via_text(std::string_view text) {
  TextReader r{json::BufferSource(text)};
  auto x = from_reader(Tag<T>{}, r);
  if (!x) return x;
  if (auto end = r.end(); !end) return std::unexpected(end.error());
  return x;
}

struct Case {
  const char* input;
  const char* error;  // nullptr: reads
};

template <class T>
void run_tree(std::span<const Case> cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_THAT(via_tree<T>(c.input), c.error ? FailsWith(c.error) : Succeeds());
  }
}

template <class T>
void run_text(std::span<const Case> cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_THAT(via_text<T>(c.input), c.error ? FailsWith(c.error) : Succeeds());
  }
}

inline json::Value value_of(const Props& x) { return write_props_json(x); }
inline json::Value value_of(const Definition& x) { return write_definition_json(x); }
inline json::Value value_of(const Catalog& x) { return write_catalog_json(x); }
inline json::Value value_of(const Mux& x) { return write_mux_json(x); }
inline json::Value value_of(const Signal& x) { return write_signal_json(x); }
inline json::Value value_of(const Message& x) { return write_message_json(x); }
inline json::Value value_of(const Db& x) { return write_db_json(x); }
template <class Sink> void compact_into(Sink& s, const Props& x) { write_props_json(s, x); }
template <class Sink> void compact_into(Sink& s, const Definition& x) { write_definition_json(s, x); }
template <class Sink> void compact_into(Sink& s, const Catalog& x) { write_catalog_json(s, x); }
template <class Sink> void compact_into(Sink& s, const Mux& x) { write_mux_json(s, x); }
template <class Sink> void compact_into(Sink& s, const Signal& x) { write_signal_json(s, x); }
template <class Sink> void compact_into(Sink& s, const Message& x) { write_message_json(s, x); }
template <class Sink> void compact_into(Sink& s, const Db& x) { write_db_json(s, x); }

template <class T>
std::string compact(const T& x) {
  std::string out;
  json::StringSink sink{out};
  compact_into(sink, x);
  return out;
}

template <class T>
std::string value_text(const T& x) {
  return json::to_compact(value_of(x));
}

// The smallest complete signal, as an object.
inline constexpr std::string_view kMinimal =
    R"({"name":"S","start":0,"bits":8,"little":true,"signed":false,"factor":1,"offset":0,"unit":""})";

inline Signal minimal_signal() {
  Signal s;
  s.name = "S";
  s.bits = 8;
  s.little = true;
  s.factor = 1.0;
  return s;
}

// A database with several channels, multiplexing, labels and attributes.
inline Db sample_db() {
  Db db;
  Catalog cat;
  cat.definitions = {
      {"Address", {"BU_", "HEX", {"0", "255"}, std::nullopt}},
      {"BusType", {"", "STRING", {}, std::nullopt}},
      {"GenMsgCycleTime", {"BO_", "INT", {"0", "10000"}, "20"}},
      {"GenSigStartValue", {"SG_", "FLOAT", {"-200", "200"}, std::nullopt}},
      {"SendMode", {"BO_", "ENUM", {"Periodic", "OnChange"}, "Periodic"}},
  };
  cat.network = Props{"Powertrain", {{"BusType", "CAN"}}};
  cat.nodes = {{"Drive", Props{"Drive controller", {{"Address", "33"}}}}, {"", Props{}}};
  db.catalogs = {{1, cat}, {10, Catalog{}}, {2, Catalog{{}, Props{"Body \"quoted\"\n", {}}, {}}}};

  Message torque;
  torque.props = Props{"Torque command", {{"GenMsgCycleTime", "16"}, {"SendMode", "1"}}};
  torque.key = Key{1, 544, false};
  torque.name = "TorqueCmd";
  torque.len = 8;
  torque.sender = "Drive";
  Signal page = minimal_signal();
  page.name = "Page";
  page.selector = true;
  page.bits = 4;
  Signal channel = minimal_signal();
  channel.name = "Channel";
  channel.selector = true;
  channel.start = 4;
  channel.bits = 4;
  channel.mux = Mux{"Page", {{2, 2}}};
  Signal speed = minimal_signal();
  speed.name = "Speed";
  speed.start = 8;
  speed.bits = 16;
  speed.little = false;
  speed.signed_ = true;
  speed.factor = 0.125;
  speed.offset = -40;
  speed.min = -4096.5;
  speed.max = 4055.875;
  speed.unit = "km/h";
  speed.mux = Mux{"Channel", {{0, 2}, {5, 5}}};
  speed.labels = {{-1, "invalid"}, {2, "two"}, {10, "ten"}, {INT64_MIN, "min"}};
  speed.receiver = "Gateway,Cluster";
  speed.props = Props{"Requested shaft torque", {{"GenSigStartValue", "12.5"}}};
  Signal temp = minimal_signal();
  temp.name = "Temp";
  temp.start = 32;
  temp.bits = 32;
  temp.float_type = 1;
  temp.unit = "°C";
  temp.tentative = true;
  torque.fields = {page, channel, speed, temp};

  Message ext;
  ext.key = Key{10, 0x18FEF100, true};
  ext.name = "Ext";
  ext.len = 64;
  Signal big = minimal_signal();
  big.name = "Big";
  big.bits = 64;
  big.float_type = 2;
  big.factor = 1e-7;
  big.offset = 1e16;
  ext.fields = {big};

  db.messages = {torque, ext, Message{Props{}, Key{2, 1, false}, "Empty", 0, "", {}}};
  db.nodes = {"Drive", "Gateway", "Cluster"};
  db.channel_nodes = {{1, {"Drive"}}, {10, {"Gateway"}}, {2, {}}};
  db.warnings = {"ignored: SIG_GROUP_ 1 G 1 : A;", "tab\there"};
  db.files = {"/dbc/pt.dbc", "/dbc/body.dbc"};
  db.bindings = {{1, {"/dbc/pt.dbc"}}, {2, {"/dbc/body.dbc"}}, {10, {"/dbc/pt.dbc", "/dbc/body.dbc"}}};
  return db;
}

}  // namespace kv::db_forms_testing
