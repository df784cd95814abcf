// Records described once, read and written everywhere.
//
// Describe a record's fields in declaration order; the reading rules (object form by key, array
// form by position, required / defaulted / optional fields, unknown keys skipped, the exact error
// texts) and the three written forms then come from this header:
//
//   template <> struct kv::records::Fields<Key> {
//     static constexpr std::string_view name = "Key";
//     static inline const auto list = std::tuple{
//         required<&Key::channel>("channel"),
//         required<&Key::id>("id"),
//         defaulted<&Key::extended>("extended", false)};
//   };
//
//   Result<Key> k = read_json<Key>(value);            // a json::Value (request arguments)
//   Result<Key> k = read_json<Key>(reader);           // json::Reader<S> at the value (any S)
//   Result<Key> k = read_document<Key>(text);         // a whole document: value, then whitespace
//   Result<Key> k = read_whole_document<Key>(reader); // the same from any reader (a file's)
//   json::Value v = to_value(key);                    // value form (keys sorted by the tree)
//   write_compact(sink, key);  to_compact(key);       // compact text in declaration order
//
// Presences: required<&R::m>, defaulted<&R::m>(name[, value]) (value-initialised without one),
// optional<&R::m> (std::optional member; null or absent gives none, an array must hold it),
// optional_default_none<&R::m> (may also be missing from an array). `.left_out_when_none()` on
// an optional field writes no key at all when it is none. A field that is no member of its own
// (a bit field, an optional kept as a flag and a value) is named by an accessor in place of the
// member pointer: required<Via<A>{}>("fd"), A giving record, type, get and set.
//
// The kind of a field follows from its C++ type (Codec<T>); where C++ types coincide, name the
// kind as a second template argument: required<&Message::len, Usize>("len"),
// required<&Mux::ranges, List<ArrayPair<U32>>>("ranges"),
// optional_default_none<&Mark::anchor, Usize>("anchor") (the inner kind for optional fields).
// Kinds: U8 U16 U32 U64 Usize I32 I64 F64 Bool Text Shared Bytes HexText List<K> Map<K>
// Sequence<K, Container, Add> NumMap<KeyKind, K> Tuple<K...> Pair<K1, K2> FixedArray<K, N>
// ArrayPair<K> Opt<K> Enum<E> Record<R> Tagged<V>.
//
// Enumerations without data: specialise EnumNames<E> with `names` (case texts, in the order of
// the enumerators 0..N-1). Tagged records: a std::variant of case records, with Cases<V> giving
// `name` ("Step") and the case `names`; each case record's Fields name reads
// "variant Step::Send" so its texts say "struct variant Step::Send with 1 element".
//
// Custom code: specialise Codec<T> with
//   using value_type = T;
//   template <class Src> static Result<void> read(Src&, T&);   // the source interface of sources.h
//   template <class Sink> static void write(Sink&, const T&);  // compact text
//   static json::Value to_value(const T&);
// and the record machinery uses it for every field of that type.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/error.h"
#include "core/shared_text.h"
#include "json/describe.h"
#include "json/reader.h"
#include "json/value.h"
#include "json/writer.h"
#include "records/hex.h"
#include "records/payload.h"
#include "records/sources.h"

namespace kv::records {

template <class T> struct Codec;      // the kind of a C++ type
template <class R> struct Fields;     // a record's field list
template <class E> struct EnumNames;  // case texts of an enumeration without data
template <class V> struct Cases;      // name and case texts of a tagged record (a std::variant)

// ---- scalar kinds ---------------------------------------------------------------------------

namespace width {
inline constexpr std::string_view u8 = "u8", u16 = "u16", u32 = "u32", u64 = "u64", usize = "usize",
                                  i32 = "i32", i64 = "i64";
}

template <class T, const std::string_view& W> struct Integer {
  using value_type = T;
  static constexpr std::string_view width = W;
  template <class Src> static Result<void> read(Src& s, T& out) { return s.integer(out, W); }
  template <class Sink> static void write(Sink& s, T v) {
    if constexpr (std::is_signed_v<T>) json::write_int(s, static_cast<int64_t>(v));
    else json::write_uint(s, static_cast<uint64_t>(v));
  }
  static json::Value to_value(T v) {
    if constexpr (std::is_signed_v<T>) return json::Value(static_cast<long long>(v));
    else return json::Value(static_cast<unsigned long long>(v));
  }
};
using U8 = Integer<uint8_t, width::u8>;
using U16 = Integer<uint16_t, width::u16>;
using U32 = Integer<uint32_t, width::u32>;
using U64 = Integer<uint64_t, width::u64>;
using Usize = Integer<uint64_t, width::usize>;  // an index: same bits as U64, its own name
using I32 = Integer<int32_t, width::i32>;
using I64 = Integer<int64_t, width::i64>;

struct F64 {
  using value_type = double;
  template <class Src> static Result<void> read(Src& s, double& out) { return s.float64(out); }
  template <class Sink> static void write(Sink& s, double v) { json::write_float(s, v); }
  static json::Value to_value(double v) {
    return std::isfinite(v) ? json::Value(v) : json::Value(nullptr);  // non-finite: null
  }
};

struct Bool {
  using value_type = bool;
  template <class Src> static Result<void> read(Src& s, bool& out) { return s.boolean(out); }
  template <class Sink> static void write(Sink& s, bool v) { json::write_bool(s, v); }
  static json::Value to_value(bool v) { return json::Value(v); }
};

struct Text {
  using value_type = std::string;
  template <class Src> static Result<void> read(Src& s, std::string& out) { return s.string(out); }
  template <class Sink> static void write(Sink& s, const std::string& v) {
    json::write_string(s, v);
  }
  static json::Value to_value(const std::string& v) { return json::Value(v); }
};

// A text held once and shared by many records (the source of a frame).
struct Shared {
  using value_type = SharedText;
  template <class Src> static Result<void> read(Src& s, SharedText& out) {
    std::string text;
    KV_CHECK(s.string(text));
    out = SharedText(std::move(text));
    return {};
  }
  template <class Sink> static void write(Sink& s, const SharedText& v) {
    json::write_string(s, v.view());
  }
  static json::Value to_value(const SharedText& v) { return json::Value(v.view()); }
};

// Payload bytes written as hexadecimal text ("01 A2 FF"), read by the shared hex parser whose
// text becomes the error.
struct HexText {
  using value_type = Payload;
  template <class Src> static Result<void> read(Src& s, Payload& out) {
    std::string text;
    KV_CHECK(s.string(text));
    auto p = parse_hex(text);
    if (!p) return fail(s.custom(p.error().outermost()));
    out = std::move(*p);
    return {};
  }
  template <class Sink> static void write(Sink& s, const Payload& v) {
    json::write_string(s, hex_bytes(v.span()));
  }
  static json::Value to_value(const Payload& v) { return json::Value(hex_bytes(v.span())); }
};

// ---- composite kinds ------------------------------------------------------------------------

template <class K> struct Opt {
  using value_type = std::optional<typename K::value_type>;
  template <class Src> static Result<void> read(Src& s, value_type& out) {
    bool null = KV_TRY(s.is_null());
    if (null) {
      out.reset();
      return {};
    }
    if (!out) out.emplace();
    auto r = K::read(s, *out);
    if (!r) out.reset();
    return r;
  }
  template <class Sink> static void write(Sink& s, const value_type& v) {
    if (v) K::write(s, *v);
    else json::write_null(s);
  }
  static json::Value to_value(const value_type& v) {
    return v ? K::to_value(*v) : json::Value(nullptr);
  }
};

// A JSON array held in a C++ container; `Add` puts each element read into it (a vector keeps
// them all in order, a set merges equal ones). Written in the container's order.
template <class K, class C, class Add> struct Sequence {
  using value_type = C;
  template <class Src> static Result<void> read(Src& s, value_type& out) {
    out.clear();
    return s.seq("a sequence", [&](auto& a) -> Result<void> {
      for (;;) {
        typename K::value_type item{};
        bool more = KV_TRY(a.next([&](auto& es) { return K::read(es, item); }));
        if (!more) return {};
        Add::add(out, std::move(item));
      }
    });
  }
  template <class Sink> static void write(Sink& s, const value_type& v) {
    s.put('[');
    bool first = true;
    for (const auto& e : v) {
      if (!first) s.put(',');
      first = false;
      K::write(s, e);
    }
    s.put(']');
  }
  static json::Value to_value(const value_type& v) {
    json::Array a;
    a.reserve(v.size());
    for (const auto& e : v) a.push_back(K::to_value(e));
    return json::Value(std::move(a));
  }
};

struct PushBack {
  template <class C, class T> static void add(C& c, T&& v) { c.push_back(std::forward<T>(v)); }
};
struct InsertInto {
  template <class C, class T> static void add(C& c, T&& v) { c.insert(std::forward<T>(v)); }
};

template <class K> using List = Sequence<K, std::vector<typename K::value_type>, PushBack>;

// A list refused with `Over` (no position) as the element after its first N begins: for a list of
// a file that its reader accepts only that long, so that no more of it is ever held.
template <class K, size_t N, const std::string_view& Over> struct AtMost {
  using value_type = std::vector<typename K::value_type>;
  template <class Src> static Result<void> read(Src& s, value_type& out) {
    out.clear();
    return s.seq("a sequence", [&](auto& a) -> Result<void> {
      for (;;) {
        typename K::value_type item{};
        bool more = KV_TRY(a.next([&](auto& es) -> Result<void> {
          if (out.size() == N) return fail(std::string(Over));
          return K::read(es, item);
        }));
        if (!more) return {};
        out.push_back(std::move(item));
      }
    });
  }
  template <class Sink> static void write(Sink& s, const value_type& v) { List<K>::write(s, v); }
  static json::Value to_value(const value_type& v) { return List<K>::to_value(v); }
};

// Payload bytes: a JSON array of numbers 0 to 255, any length.
using Bytes = Sequence<U8, Payload, PushBack>;

// Text keys; a later entry with the same key replaces the earlier one.
template <class K> struct Map {
  using value_type = std::map<std::string, typename K::value_type>;
  template <class Src> static Result<void> read(Src& s, value_type& out) {
    out.clear();
    return s.map([&](auto& m) -> Result<void> {
      std::string_view key;
      for (;;) {
        bool more = KV_TRY(m.next_key(key));
        if (!more) return {};
        std::string k(key);
        typename K::value_type item{};
        KV_CHECK(m.value([&](auto& vs) { return K::read(vs, item); }));
        out.insert_or_assign(std::move(k), std::move(item));
      }
    });
  }
  template <class Sink> static void write(Sink& s, const value_type& v) {
    s.put('{');
    bool first = true;
    for (const auto& [k, e] : v) {
      if (!first) s.put(',');
      first = false;
      json::write_string(s, k);
      s.put(':');
      K::write(s, e);
    }
    s.put('}');
  }
  static json::Value to_value(const value_type& v) {
    json::Object o;
    for (const auto& [k, e] : v) o.emplace(k, K::to_value(e));
    return json::Value(std::move(o));
  }
};

// Number keys written in decimal inside the JSON key; held (and written compactly) in numeric
// order; the value form orders them as texts.
template <class KK, class K> struct NumMap {
  using key_type = typename KK::value_type;
  using value_type = std::map<key_type, typename K::value_type>;
  template <class Src> static Result<void> read(Src& s, value_type& out) {
    out.clear();
    return s.map([&](auto& m) -> Result<void> {
      for (;;) {
        key_type key{};
        bool more = KV_TRY(m.next_number_key(key, KK::width));
        if (!more) return {};
        typename K::value_type item{};
        KV_CHECK(m.value([&](auto& vs) { return K::read(vs, item); }));
        out.insert_or_assign(key, std::move(item));
      }
    });
  }
  template <class Sink> static void write(Sink& s, const value_type& v) {
    s.put('{');
    bool first = true;
    for (const auto& [k, e] : v) {
      if (!first) s.put(',');
      first = false;
      s.put('"');
      KK::write(s, k);
      s.write("\":");
      K::write(s, e);
    }
    s.put('}');
  }
  static json::Value to_value(const value_type& v) {
    json::Object o;
    for (const auto& [k, e] : v) o.emplace(std::to_string(k), K::to_value(e));
    return json::Value(std::move(o));
  }
};

namespace detail {

// Reads exactly the elements of a fixed-size value; `expecting` names it in both errors.
template <class A, class... F>
Result<void> read_fixed(A& a, const std::string& expecting, F&&... reads) {
  size_t i = 0;
  Result<void> r;
  auto one = [&](auto&& read) -> bool {
    auto got = a.next(read);
    if (!got) {
      r = std::unexpected(std::move(got).error());
      return false;
    }
    if (!*got) {
      r = std::unexpected(a.custom(json::invalid_length(i, expecting)));
      return false;
    }
    ++i;
    return true;
  };
  (one(reads) && ...);
  return r;
}

template <class... K, class Tup, size_t... I>
Result<void> read_tuple(auto& s, const std::string& expecting, Tup& out,
                        std::index_sequence<I...>) {
  return s.seq(expecting, [&](auto& a) {
    return read_fixed(a, expecting, [&](auto& es) { return K::read(es, std::get<I>(out)); }...);
  });
}

}  // namespace detail

template <class... K> struct Tuple {
  using value_type = std::tuple<typename K::value_type...>;
  static const std::string& expecting() {
    static const std::string e = "a tuple of size " + std::to_string(sizeof...(K));
    return e;
  }
  template <class Src> static Result<void> read(Src& s, value_type& out) {
    return detail::read_tuple<K...>(s, expecting(), out, std::index_sequence_for<K...>{});
  }
  template <class Sink> static void write(Sink& s, const value_type& v) {
    s.put('[');
    [&]<size_t... I>(std::index_sequence<I...>) {
      ((I ? s.put(',') : void(), K::write(s, std::get<I>(v))), ...);
    }
    (std::index_sequence_for<K...>{});
    s.put(']');
  }
  static json::Value to_value(const value_type& v) {
    json::Array a;
    [&]<size_t... I>(std::index_sequence<I...>) { (a.push_back(K::to_value(std::get<I>(v))), ...); }
    (std::index_sequence_for<K...>{});
    return json::Value(std::move(a));
  }
};

template <class K1, class K2> struct Pair {
  using value_type = std::pair<typename K1::value_type, typename K2::value_type>;
  static const std::string& expecting() {
    static const std::string e = "a tuple of size 2";
    return e;
  }
  template <class Src> static Result<void> read(Src& s, value_type& out) {
    return s.seq(expecting(), [&](auto& a) {
      return detail::read_fixed(
          a, expecting(), [&](auto& es) { return K1::read(es, out.first); },
          [&](auto& es) { return K2::read(es, out.second); });
    });
  }
  template <class Sink> static void write(Sink& s, const value_type& v) {
    s.put('[');
    K1::write(s, v.first);
    s.put(',');
    K2::write(s, v.second);
    s.put(']');
  }
  static json::Value to_value(const value_type& v) {
    return json::Value(json::Array{K1::to_value(v.first), K2::to_value(v.second)});
  }
};

template <class K, size_t N> struct FixedArray {
  using value_type = std::array<typename K::value_type, N>;
  static const std::string& expecting() {
    static const std::string e = "an array of length " + std::to_string(N);
    return e;
  }
  template <class Src> static Result<void> read(Src& s, value_type& out) {
    return s.seq(expecting(), [&](auto& a) -> Result<void> {
      for (size_t i = 0; i < N; ++i) {
        bool got = KV_TRY(a.next([&](auto& es) { return K::read(es, out[i]); }));
        if (!got) return fail(a.custom(json::invalid_length(i, expecting())));
      }
      return {};
    });
  }
  template <class Sink> static void write(Sink& s, const value_type& v) {
    s.put('[');
    for (size_t i = 0; i < N; ++i) {
      if (i) s.put(',');
      K::write(s, v[i]);
    }
    s.put(']');
  }
  static json::Value to_value(const value_type& v) {
    json::Array a;
    for (const auto& e : v) a.push_back(K::to_value(e));
    return json::Value(std::move(a));
  }
};

// Two values of one kind held as a std::pair but written as "an array of length 2" (range bounds).
template <class K> struct ArrayPair {
  using value_type = std::pair<typename K::value_type, typename K::value_type>;
  template <class Src> static Result<void> read(Src& s, value_type& out) {
    std::array<typename K::value_type, 2> a{};
    KV_CHECK((FixedArray<K, 2>::read(s, a)));
    out = {a[0], a[1]};
    return {};
  }
  template <class Sink> static void write(Sink& s, const value_type& v) {
    FixedArray<K, 2>::write(s, {v.first, v.second});
  }
  static json::Value to_value(const value_type& v) {
    return FixedArray<K, 2>::to_value({v.first, v.second});
  }
};

// An enumeration without data, its cases numbered 0..N-1 in the order of EnumNames<E>::names.
template <class E> struct Enum {
  using value_type = E;
  static std::span<const std::string_view> names() { return EnumNames<E>::names; }
  template <class Src> static Result<void> read(Src& s, E& out) {
    size_t i = KV_TRY(s.unit_enum(names()));
    out = static_cast<E>(i);
    return {};
  }
  static std::string_view name(E v) {
    size_t i = static_cast<size_t>(v);
    auto n = names();
    return i < n.size() ? n[i] : n.back();
  }
  template <class Sink> static void write(Sink& s, E v) { json::write_string(s, name(v)); }
  static json::Value to_value(E v) { return json::Value(name(v)); }
};

// ---- field descriptors ----------------------------------------------------------------------

enum class Presence : uint8_t { Required, Defaulted, Optional, OptionalDefaultNone };

struct Auto {};       // the kind follows from the member's C++ type
struct NoDefault {};  // a defaulted field without a stated value: value-initialised

template <class M> struct member_of;
template <class R, class T> struct member_of<T R::*> {
  using record = R;
  using type = T;
};

// A field held in some other way than as a member of its own (a bit of a packed byte, an optional
// kept as a flag and a value): `A` names `record` and `type` and has static `get(const record&)`
// and `set(record&, type)`. Passed where a member pointer would go: required<Via<A>{}>("fd").
template <class A> struct Via {};
template <class A> struct member_of<Via<A>> {
  using record = typename A::record;
  using type = typename A::type;
};
template <class M> struct via_access { using type = void; };
template <class A> struct via_access<Via<A>> { using type = A; };

template <class T> struct optional_inner { using type = T; };
template <class T> struct optional_inner<std::optional<T>> { using type = T; };

template <auto M, class K, Presence P, class D> struct FieldDesc {
  using record = typename member_of<std::remove_cv_t<decltype(M)>>::record;
  using member = typename member_of<std::remove_cv_t<decltype(M)>>::type;
  using kind = K;
  static constexpr auto pointer = M;
  static constexpr Presence presence = P;
  static constexpr bool is_optional = P == Presence::Optional || P == Presence::OptionalDefaultNone;

  std::string_view name;
  D def{};
  bool left_out = false;

  FieldDesc left_out_when_none() const {
    static_assert(is_optional, "only optional fields can be left out");
    FieldDesc f = *this;
    f.left_out = true;
    return f;
  }
  bool skip_on_write(const record& r) const {
    if constexpr (is_optional) return left_out && !get(r).has_value();
    else return false;
  }
  void settle(record& r) const {
    if constexpr (is_optional || std::is_same_v<D, NoDefault>) set(r, member{});
    else set(r, def);
  }
  template <class Src> Result<void> read(Src& s, record& r) const {
    if constexpr (std::is_member_pointer_v<decltype(M)>) {
      return K::read(s, r.*M);
    } else {
      member v = get(r);
      auto got = K::read(s, v);
      set(r, std::move(v));
      return got;
    }
  }
  template <class Sink> void write(Sink& s, const record& r) const { K::write(s, get(r)); }
  json::Value to_value(const record& r) const { return K::to_value(get(r)); }

 private:
  using access = typename via_access<std::remove_cv_t<decltype(M)>>::type;
  static decltype(auto) get(const record& r) {
    if constexpr (std::is_member_pointer_v<decltype(M)>) return (r.*M);
    else return access::get(r);
  }
  template <class V> static void set(record& r, V&& v) {
    if constexpr (std::is_member_pointer_v<decltype(M)>) r.*M = std::forward<V>(v);
    else access::set(r, std::forward<V>(v));
  }
};

template <class T, class K>
using plain_kind = std::conditional_t<std::is_same_v<K, Auto>, Codec<T>, K>;
template <class T, class K>
using opt_kind =
    Opt<std::conditional_t<std::is_same_v<K, Auto>, Codec<typename optional_inner<T>::type>, K>>;

template <auto M, class K = Auto> auto required(std::string_view name) {
  using T = typename member_of<std::remove_cv_t<decltype(M)>>::type;
  return FieldDesc<M, plain_kind<T, K>, Presence::Required, NoDefault>{name};
}
template <auto M, class K = Auto> auto defaulted(std::string_view name) {
  using T = typename member_of<std::remove_cv_t<decltype(M)>>::type;
  return FieldDesc<M, plain_kind<T, K>, Presence::Defaulted, NoDefault>{name};
}
template <auto M, class K = Auto, class V> auto defaulted(std::string_view name, V value) {
  using T = typename member_of<std::remove_cv_t<decltype(M)>>::type;
  return FieldDesc<M, plain_kind<T, K>, Presence::Defaulted, T>{name, T(std::move(value))};
}
template <auto M, class K = Auto> auto optional(std::string_view name) {
  using T = typename member_of<std::remove_cv_t<decltype(M)>>::type;
  return FieldDesc<M, opt_kind<T, K>, Presence::Optional, NoDefault>{name};
}
template <auto M, class K = Auto> auto optional_default_none(std::string_view name) {
  using T = typename member_of<std::remove_cv_t<decltype(M)>>::type;
  return FieldDesc<M, opt_kind<T, K>, Presence::OptionalDefaultNone, NoDefault>{name};
}

// ---- records --------------------------------------------------------------------------------

// `F` is the field list, Fields<R> unless a place reads the record with other kinds for its
// fields (the same names, in the same order).
template <class R, class F = Fields<R>> struct Record {
  using value_type = R;
  static const auto& fields() { return F::list; }
  static constexpr size_t N = std::tuple_size_v<std::remove_cvref_t<decltype(F::list)>>;
  static_assert(N <= 64);

  static const std::string& expecting() {
    static const std::string e = "struct " + std::string(F::name);
    return e;
  }
  static const std::string& with_elements() {
    static const std::string e = json::struct_with(F::name, N);
    return e;
  }
  static const std::array<std::string_view, N>& names() {
    static const auto n = std::apply(
        [](const auto&... f) { return std::array<std::string_view, N>{f.name...}; }, fields());
    return n;
  }
  // Keys usually come in declaration order, so the field after the previous one is tried first.
  static int index_of(std::string_view key, int hint = -1) {
    const auto& n = names();
    auto same = [&](size_t i) {
      const std::string_view& f = n[i];
      if (f.size() != key.size()) return false;
      for (size_t j = 0; j < f.size(); ++j)
        if (f[j] != key[j]) return false;
      return true;
    };
    if (hint >= 0 && static_cast<size_t>(hint) < N && same(static_cast<size_t>(hint))) return hint;
    for (size_t i = 0; i < N; ++i)
      if (same(i)) return static_cast<int>(i);
    return -1;
  }

  template <class Src> static Result<void> read(Src& s, R& out) {
    return s.record(
        expecting(), [&](auto& m) { return visit_map(m, out); },
        [&](auto& a) { return visit_seq(a, out); });
  }

  // Object form: entries in the source's order, duplicates refused, unknown keys skipped, then
  // the unfilled fields settled in declaration order.
  template <class M> static Result<void> visit_map(M& m, R& out) {
    uint64_t filled = 0;
    int hint = 0;
    std::string_view key;
    for (;;) {
      bool more = KV_TRY(m.next_key(key));
      if (!more) break;
      int idx = index_of(key, hint);
      if (idx < 0) {
        KV_CHECK(m.skip());
        continue;
      }
      if (filled >> idx & 1) return fail(m.custom(json::duplicate_field(names()[idx])));
      KV_CHECK(m.value([&](auto& vs) { return read_at(idx, vs, out); }));
      filled |= uint64_t{1} << idx;
      hint = idx + 1;
    }
    Result<void> r;
    [&]<size_t... I>(std::index_sequence<I...>) { (settle_one<I>(filled, m, out, r) && ...); }
    (std::make_index_sequence<N>{});
    return r;
  }

  // Array form: element i is field i; a missing element takes a default or fails.
  template <class A> static Result<void> visit_seq(A& a, R& out) {
    Result<void> r;
    [&]<size_t... I>(std::index_sequence<I...>) { (seq_one<I>(a, out, r) && ...); }
    (std::make_index_sequence<N>{});
    return r;
  }

  // Compact text entries in declaration order (`first`: no comma before the first one written).
  template <class Sink> static void write_entries(Sink& s, const R& v, bool first) {
    std::apply(
        [&](const auto&... f) {
          (
              [&] {
                if (f.skip_on_write(v)) return;
                if (!first) s.put(',');
                first = false;
                s.put('"');
                s.write(f.name);
                s.write("\":");
                f.write(s, v);
              }(),
              ...);
        },
        fields());
  }
  template <class Sink> static void write(Sink& s, const R& v) {
    s.put('{');
    write_entries(s, v, true);
    s.put('}');
  }
  static void add_entries(json::Object& o, const R& v) {
    std::apply(
        [&](const auto&... f) {
          (
              [&] {
                if (!f.skip_on_write(v)) o.insert_or_assign(std::string(f.name), f.to_value(v));
              }(),
              ...);
        },
        fields());
  }
  static json::Value to_value(const R& v) {
    json::Object o;
    add_entries(o, v);
    return json::Value(std::move(o));
  }

 private:
  template <class Src> static Result<void> read_at(int idx, Src& s, R& out) {
    Result<void> r;
    [&]<size_t... I>(std::index_sequence<I...>) {
      ((idx == static_cast<int>(I) ? (r = std::get<I>(fields()).read(s, out), true) : false) ||
       ...);
    }
    (std::make_index_sequence<N>{});
    return r;
  }
  template <size_t I, class M>
  static bool settle_one(uint64_t filled, M& m, R& out, Result<void>& r) {
    if (filled >> I & 1) return true;
    const auto& f = std::get<I>(fields());
    if constexpr (std::remove_cvref_t<decltype(f)>::presence == Presence::Required) {
      r = std::unexpected(m.custom(json::missing_field(f.name)));
      return false;
    } else {
      f.settle(out);
      return true;
    }
  }
  template <size_t I, class A> static bool seq_one(A& a, R& out, Result<void>& r) {
    const auto& f = std::get<I>(fields());
    auto got = a.next([&](auto& es) { return f.read(es, out); });
    if (!got) {
      r = std::unexpected(std::move(got).error());
      return false;
    }
    if (*got) return true;
    constexpr Presence p = std::remove_cvref_t<decltype(f)>::presence;
    if constexpr (p == Presence::Required || p == Presence::Optional) {
      r = std::unexpected(a.custom(json::invalid_length(I, with_elements())));
      return false;
    } else {
      f.settle(out);
      return true;
    }
  }
};

// ---- tagged records -------------------------------------------------------------------------

template <class V> struct Tagged {
  using value_type = V;
  static constexpr size_t N = std::variant_size_v<V>;
  // One case text per alternative, so that a case added to the variant cannot go unnamed.
  static_assert(std::size(Cases<V>::names) == N, "Cases<V>::names needs one text per alternative");
  static std::span<const std::string_view> names() { return Cases<V>::names; }
  static const std::string& expecting() {
    static const std::string e = "internally tagged enum " + std::string(Cases<V>::name);
    return e;
  }
  template <class Src> static Result<void> read(Src& s, V& out) {
    return s.tagged(expecting(), names(), [&](size_t kind, ContentSource& cs) -> Result<void> {
      Result<void> r;
      [&]<size_t... I>(std::index_sequence<I...>) {
        ((kind == I ? (r = read_case<I>(cs, out), true) : false) || ...);
      }
      (std::make_index_sequence<N>{});
      return r;
    });
  }
  // "kind" first, then the case's fields in declaration order.
  template <class Sink> static void write(Sink& s, const V& v) {
    std::visit(
        [&](const auto& c) {
          using C = std::remove_cvref_t<decltype(c)>;
          s.write("{\"kind\":");
          json::write_string(s, names()[v.index()]);
          Record<C>::write_entries(s, c, false);
          s.put('}');
        },
        v);
  }
  static json::Value to_value(const V& v) {
    json::Object o;
    std::visit([&](const auto& c) { Record<std::remove_cvref_t<decltype(c)>>::add_entries(o, c); },
               v);
    o.insert_or_assign("kind", json::Value(names()[v.index()]));
    return json::Value(std::move(o));
  }

 private:
  template <size_t I> static Result<void> read_case(ContentSource& cs, V& out) {
    using C = std::variant_alternative_t<I, V>;
    C c{};
    KV_CHECK(Codec<C>::read(cs, c));
    out.template emplace<I>(std::move(c));
    return {};
  }
};

// ---- the kind of each C++ type --------------------------------------------------------------

template <> struct Codec<uint8_t> : U8 {};
template <> struct Codec<uint16_t> : U16 {};
template <> struct Codec<uint32_t> : U32 {};
template <> struct Codec<uint64_t> : U64 {};
template <> struct Codec<int32_t> : I32 {};
template <> struct Codec<int64_t> : I64 {};
template <> struct Codec<double> : F64 {};
template <> struct Codec<bool> : Bool {};
template <> struct Codec<std::string> : Text {};
template <> struct Codec<SharedText> : Shared {};
template <> struct Codec<Payload> : Bytes {};
template <class T> struct Codec<std::optional<T>> : Opt<Codec<T>> {};
template <class T> struct Codec<std::vector<T>> : List<Codec<T>> {};
template <class T> struct Codec<std::map<std::string, T>> : Map<Codec<T>> {};
template <class K, class T>
requires std::is_integral_v<K>
struct Codec<std::map<K, T>> : NumMap<Codec<K>, Codec<T>> {
};
template <class A, class B> struct Codec<std::pair<A, B>> : Pair<Codec<A>, Codec<B>> {};
template <class... T> struct Codec<std::tuple<T...>> : Tuple<Codec<T>...> {};
template <class T, size_t N> struct Codec<std::array<T, N>> : FixedArray<Codec<T>, N> {};
template <class E>
requires std::is_enum_v<E> && requires { EnumNames<E>::names; }
struct Codec<E> : Enum<E> {};
template <class R>
requires requires { Fields<R>::list; }
struct Codec<R> : Record<R> {};
template <class V>
requires requires { Cases<V>::names; }
struct Codec<V> : Tagged<V> {};

// ---- entry points ---------------------------------------------------------------------------

template <class T, class K = Codec<T>> Result<T> read_json(const json::Value& v) {
  T out{};
  ValueSource s(v);
  KV_CHECK(K::read(s, out));
  return out;
}

// Reads one value at the reader's position (whitespace may come first) and leaves the reader
// just after it. Errors end with the position suffix.
template <class T, class K = Codec<T>, class S> Result<T> read_json(json::Reader<S>& r) {
  T out{};
  TextSource<S> s(r);
  auto res = K::read(s, out);
  if (!res) return fail(s.place(std::move(res).error()));
  return out;
}

// A whole document from a reader that stands before it: one value, then only whitespace. A
// failure the source keeps (a read error, a size bound passed) is the result before any other:
// past it every later fault is only a symptom of the cut.
template <class T, class K = Codec<T>, class S> Result<T> read_whole_document(json::Reader<S>& r) {
  auto out = read_json<T, K>(r);
  Result<void> end = out ? r.end() : Result<void>();
  if (const Error* f = r.source().failure()) return fail(*f);
  if (!out) return fail(std::move(out).error());
  KV_CHECK(end);
  return out;
}

// A whole document held in memory: one value, then only whitespace.
template <class T, class K = Codec<T>> Result<T> read_document(std::string_view text) {
  json::Reader<json::BufferSource> r{json::BufferSource(text)};
  return read_whole_document<T, K>(r);
}

template <class T, class K = Codec<T>> json::Value to_value(const T& v) { return K::to_value(v); }

template <class T, class K = Codec<T>, class Sink> void write_compact(Sink& s, const T& v) {
  K::write(s, v);
}

namespace detail {
// The element kind of a list kind (Sequence, or a Codec built on one).
template <class K, class C, class Add> K sequence_element(const Sequence<K, C, Add>*);
template <class K>
concept SequenceKind = requires(const K* k) {
  sequence_element(k);
};

template <class Sink, class F, class R>
void write_field_value_text(Sink& s, const F& f, const R& v) {
  using K = typename F::kind;
  if constexpr (SequenceKind<K>) {
    using E = decltype(sequence_element(static_cast<const K*>(nullptr)));
    s.put('[');
    bool first = true;
    for (const auto& e : v.*F::pointer) {
      if (!first) s.put(',');
      first = false;
      json::write_compact(s, E::to_value(e));
    }
    s.put(']');
  } else {
    json::write_compact(s, f.to_value(v));
  }
}
}  // namespace detail

// The value form of the record `v` written as compact text without its tree: the same bytes as
// json::write_compact(s, to_value(v)), keys in byte order, but each list field is written one
// element's value form at a time, so the largest tree alive is one element's (one message of a
// database, not the database).
template <class R, class Sink> void write_value_text(Sink& s, const R& v) {
  using Rec = Record<R>;
  constexpr size_t n = Rec::N;
  std::array<std::string_view, n> names{};
  std::array<bool, n> written{};
  [&]<size_t... I>(std::index_sequence<I...>) {
    ((names[I] = std::get<I>(Rec::fields()).name,
      written[I] = !std::get<I>(Rec::fields()).skip_on_write(v)),
     ...);
  }
  (std::make_index_sequence<n>{});
  std::array<size_t, n> order{};
  for (size_t i = 0; i < n; ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return names[a] < names[b]; });
  s.put('{');
  bool first = true;
  for (size_t i : order) {
    if (!written[i]) continue;
    if (!first) s.put(',');
    first = false;
    json::write_string(s, names[i]);
    s.put(':');
    [&]<size_t... I>(std::index_sequence<I...>) {
      ((i == I ? (detail::write_field_value_text(s, std::get<I>(Rec::fields()), v), true)
               : false) ||
       ...);
    }
    (std::make_index_sequence<n>{});
  }
  s.put('}');
}

// What writing into `s` came to: the failure the sink keeps (status()) for a sink that keeps
// one (the atomic file writer's), success for any other.
template <class Sink> Result<void> sink_status(Sink& s) {
  if constexpr (requires {
                  { s.status() } -> std::convertible_to<Result<void>>;
                })
    return s.status();
  else return {};
}

template <class T, class K = Codec<T>> std::string to_compact(const T& v) {
  std::string out;
  json::StringSink s{out};
  K::write(s, v);
  return out;
}

}  // namespace kv::records
