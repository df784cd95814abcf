// The JSON forms of the frame records: Key, Dir, Frame and Mark, read from a value tree or from
// JSON text (any reader source: buffer, file or slice), and written in the value form and as
// compact text into any sink (json::StringSink in memory, the buffered file sink for files).
//
//   Key{1, 0x181, false}   compact {"channel":1,"id":385,"extended":false}
//   Frame, no original/remote: {"key":{...},"us":5,"original":null,"dir":"Rx","fd":false,
//                               "brs":false,"error":false,"data":[1,2],"source":"x"}
//   Mark without cursor B / anchor: {"us":0,"end":-1,"name":"启动"}
#pragma once

#include <array>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/error.h"
#include "core/shared_text.h"
#include "json/reader.h"
#include "json/value.h"
#include "records/fields.h"
#include "records/frame.h"

namespace kv::records {

template <> struct EnumNames<Dir> {
  static constexpr std::array<std::string_view, 3> names = {"Rx", "Tx", "?"};
};

template <> struct Fields<Key> {
  static constexpr std::string_view name = "Key";
  static inline const auto list = std::tuple{
      required<&Key::channel>("channel"),
      required<&Key::id>("id"),
      defaulted<&Key::extended>("extended", false),
  };
};

// A frame's bit fields and its two optionals held as a flag and a value, read and written as
// fields of their own.
namespace frame_fields {
#define KV_FRAME_BIT(Name, Member, Type)                 \
  struct Name {                                          \
    using record = Frame;                                \
    using type = Type;                                   \
    static Type get(const Frame& f) { return f.Member; } \
    static void set(Frame& f, Type v) { f.Member = v; }  \
  }
KV_FRAME_BIT(Direction, dir, Dir);
KV_FRAME_BIT(Fd, fd, bool);
KV_FRAME_BIT(Brs, brs, bool);
KV_FRAME_BIT(Error, error, bool);
#undef KV_FRAME_BIT
struct Original {
  using record = Frame;
  using type = std::optional<uint64_t>;
  static type get(const Frame& f) { return f.original(); }
  static void set(Frame& f, type v) { f.set_original(v); }
};
struct Remote {
  using record = Frame;
  using type = std::optional<uint8_t>;
  static type get(const Frame& f) { return f.remote(); }
  static void set(Frame& f, type v) { f.set_remote(v); }
};
}  // namespace frame_fields

template <> struct Fields<Frame> {
  static constexpr std::string_view name = "Frame";
  static inline const auto list = std::tuple{
      required<&Frame::key>("key"),
      required<&Frame::us>("us"),
      optional<Via<frame_fields::Original>{}>("original"),
      required<Via<frame_fields::Direction>{}>("dir"),
      required<Via<frame_fields::Fd>{}>("fd"),
      required<Via<frame_fields::Brs>{}>("brs"),
      required<Via<frame_fields::Error>{}>("error"),
      optional_default_none<Via<frame_fields::Remote>{}>("remote").left_out_when_none(),
      required<&Frame::data>("data"),
      required<&Frame::source>("source"),
  };
};

template <> struct Fields<Mark> {
  static constexpr std::string_view name = "Mark";
  static inline const auto list = std::tuple{
      required<&Mark::us>("us"),
      required<&Mark::end>("end"),
      optional_default_none<&Mark::cursor_b>("cursor_b").left_out_when_none(),
      optional_default_none<&Mark::anchor, Usize>("anchor").left_out_when_none(),
      required<&Mark::name>("name"),
  };
};

// The key triple of version 1 layout snapshots: exactly [channel, id, extended].
using KeyTriple = Tuple<U16, U32, Bool>;

}  // namespace kv::records

namespace kv {

// ---- from a value tree (request arguments, project files) ----

Result<Key> read_key_json(const json::Value& v);
Result<Key> key_from_triple(const json::Value& v);
Result<Dir> read_dir_json(const json::Value& v);
// The case of a name: "Rx", "Tx", "?"; any other text is the unknown-variant error.
Result<Dir> dir_variant_from_str(std::string_view name);
Result<Frame> read_frame_json(const json::Value& v);
Result<std::vector<Mark>> read_mark_list(const json::Value& v);
Result<Payload> parse_byte_list(const json::Value& v);

// ---- from JSON text: the reader stands before the value; it is left just after it ----

template <class S> Result<Key> read_key_json(json::Reader<S>& r) {
  return records::read_json<Key>(r);
}
template <class S> Result<Dir> read_dir_json(json::Reader<S>& r) {
  return records::read_json<Dir>(r);
}
template <class S> Result<Frame> read_frame_json(json::Reader<S>& r) {
  return records::read_json<Frame>(r);
}
template <class S> Result<std::vector<Frame>> parse_frame_list(json::Reader<S>& r) {
  return records::read_json<std::vector<Frame>>(r);
}
template <class S> Result<std::vector<Mark>> parse_mark_list(json::Reader<S>& r) {
  return records::read_json<std::vector<Mark>>(r);
}
template <class S> Result<Payload> parse_byte_list(json::Reader<S>& r) {
  return records::read_json<Payload>(r);
}
template <class S> Result<SharedText> frame_source_from_text(json::Reader<S>& r) {
  return records::read_json<SharedText>(r);
}

// ---- writers: the value form, and compact text into any sink (write/put) ----

json::Value write_key_json(const Key& k);
json::Value write_dir_json(Dir d);
json::Value write_frame_json(const Frame& f);
json::Value write_mark_json(const Mark& m);
template <class Sink> void write_key_json(Sink& s, const Key& k) { records::write_compact(s, k); }
template <class Sink> void write_frame_json(Sink& s, const Frame& f) {
  records::write_compact(s, f);
}
template <class Sink> void write_mark_json(Sink& s, const Mark& m) { records::write_compact(s, m); }
// One entry of an object being written whose value is a direction: `,"key":"Rx"`.
template <class Sink> void write_dir_entry(Sink& s, std::string_view key, Dir d, bool first) {
  if (!first) s.put(',');
  json::write_string(s, key);
  s.put(':');
  records::write_compact(s, d);
}

}  // namespace kv
