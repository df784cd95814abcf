/*
 * Implements the functions a script can call and lists them in one table, which find_builtin
 * searches by name and argument count. The functions share one signature: the machine, the
 * receiver in self, the other arguments in rest, and the result in out. They do not check the
 * length of rest, so a caller must pass exactly arity - 1 values there. Work that grows with the
 * data is charged to the Machine, and a Flow::Fail from it ends the call. Functions that edit a
 * container in place go through Mut and must keep the block's deep totals in step with its items.
 */
#include "script/builtins.h"

#include <fmt/format.h>
#include <charconv>
#include <cmath>

#include "core/number_text.h"
#include "core/text.h"
#include "script/machine.h"

namespace kv::script {
namespace {

using Rest = std::span<Value>;

// Reports a receiver of the wrong kind; wrong_arg does the same for the other arguments. Both hand
// back the Flow of m.fail, so a caller can report and leave in one return statement.
Flow wrong(Machine& m, std::string_view name, const Value& v) {
  return m.fail(fmt::format("'{}' does not apply to {}", name, type_name(v.kind())));
}
Flow wrong_arg(Machine& m, std::string_view name, const Value& v) {
  return m.fail(fmt::format("'{}' does not take {} here", name, type_name(v.kind())));
}

// Index from the start, or from the end when negative.
int64_t from_end(int64_t i, size_t len) { return i < 0 ? static_cast<int64_t>(len) + i : i; }

// Serves both print and debug: takes a value of any kind, writes nothing anywhere and gives ().
Flow discard(Machine&, Value&, Rest, Value& out) {
  out = Value();
  return Flow::Normal;
}

// Strings count bytes rather than characters, so a text holding just "é" has length 2. Nothing is
// charged, since the sizes are read and not counted here.
Flow len(Machine& m, Value& self, Rest, Value& out) {
  switch (self.kind()) {
    case Kind::String: out = Value(static_cast<int64_t>(self.get_text().size())); break;
    case Kind::Array: out = Value(static_cast<int64_t>(self.get_array().size())); break;
    case Kind::Map: out = Value(static_cast<int64_t>(self.get_map().size())); break;
    default: return wrong(m, "len", self);
  }
  return Flow::Normal;
}

Flow is_empty(Machine& m, Value& self, Rest r, Value& out) {
  Value n;
  // Borrows len for the kind check; when that fails, the failure is reported again under the name
  // the script used.
  if (len(m, self, r, n) == Flow::Fail) return wrong(m, "is_empty", self);
  out = Value(n.get_int() == 0);
  return Flow::Normal;
}

// Appends r[0] to the array. The kind is tested before Mut::array, which needs an array to work
// on.
Flow push(Machine& m, Value& self, Rest r, Value& out) {
  if (self.kind() != Kind::Array) return wrong(m, "push", self);
  size_t copied = 0;
  ArrayBlock& a = Mut::array(self, copied);
  // The count left in copied by Mut::array is charged before anything is added, so a failed charge
  // leaves the items and the deep totals as they were.
  if (m.charge_elements(copied) == Flow::Fail) return Flow::Fail;
  // One for the new slot, then whatever the item itself holds. This must come before the move
  // below, because a moved-from r[0] can no longer be measured.
  a.deep.elements += 1;
  a.deep += r[0].sizes();
  a.items.push_back(std::move(r[0]));
  out = Value();
  // The limits are tested after the item is in, on the receiver as a whole, so a failure here
  // comes with the array already grown.
  return m.check_sizes(self);
}

Flow pop(Machine& m, Value& self, Rest, Value& out) {
  if (self.kind() != Kind::Array) return wrong(m, "pop", self);
  out = Value();
  // An empty array gives () and returns before Mut::array, so nothing is copied or charged.
  if (self.get_array().empty()) return Flow::Normal;
  size_t copied = 0;
  ArrayBlock& a = Mut::array(self, copied);
  if (m.charge_elements(copied) == Flow::Fail) return Flow::Fail;
  // The item is moved out first and measured afterwards through out, since the slot it came from
  // is gone by then. The two subtractions mirror the two additions in push; leaving one out would
  // make the totals drift.
  out = std::move(a.items.back());
  a.items.pop_back();
  a.deep.elements -= 1;
  a.deep -= out.sizes();
  return Flow::Normal;
}

// Places r[1] before the item at index r[0]. An index outside the array is pulled to the nearest
// end instead of failing.
Flow insert(Machine& m, Value& self, Rest r, Value& out) {
  if (self.kind() != Kind::Array) return wrong(m, "insert", self);
  if (r[0].kind() != Kind::Int) return wrong_arg(m, "insert", r[0]);
  size_t copied = 0;
  ArrayBlock& a = Mut::array(self, copied);
  // With 3 items, -1 becomes 2 and lands before the last item, 10 becomes 3 and appends, and -9
  // becomes -6 and then 0. Clamping also guarantees that the subtraction in the charge below
  // cannot wrap and that begin() + i is a valid place.
  int64_t i = std::clamp<int64_t>(from_end(r[0].get_int(), a.items.size()), 0,
                                  static_cast<int64_t>(a.items.size()));
  // Pays for the copy plus the items from i onward, which must each move up by one: inserting at 0
  // into 3 items costs 3, appending costs nothing extra.
  if (m.charge_elements(copied + a.items.size() - static_cast<size_t>(i)) == Flow::Fail)
    return Flow::Fail;
  a.deep.elements += 1;
  a.deep += r[1].sizes();
  a.items.insert(a.items.begin() + i, std::move(r[1]));
  out = Value();
  return m.check_sizes(self);
}

// Takes an item out by index from an array, or by key from a map, and hands it back in out. out is
// set to () at the start, so the early returns for a missing item already carry the right result.
Flow remove(Machine& m, Value& self, Rest r, Value& out) {
  out = Value();
  size_t copied = 0;
  if (self.kind() == Kind::Array) {
    if (r[0].kind() != Kind::Int) return wrong_arg(m, "remove", r[0]);
    int64_t i = from_end(r[0].get_int(), self.get_array().size());
    // Unlike insert, the index is not clamped: with 3 items, -4 becomes -1 and 3 stays 3, and both
    // give () without touching the array.
    if (i < 0 || i >= static_cast<int64_t>(self.get_array().size())) return Flow::Normal;
    ArrayBlock& a = Mut::array(self, copied);
    if (m.charge_elements(copied + a.items.size() - static_cast<size_t>(i)) == Flow::Fail)
      return Flow::Fail;
    // Move out, erase, then measure through out: the slot no longer exists after erase, and the
    // value in out is the one whose sizes must leave the totals.
    out = std::move(a.items[static_cast<size_t>(i)]);
    a.items.erase(a.items.begin() + i);
    a.deep.elements -= 1;
    a.deep -= out.sizes();
    return Flow::Normal;
  }
  if (self.kind() == Kind::Map) {
    if (r[0].kind() != Kind::String) return wrong_arg(m, "remove", r[0]);
    // A missing key returns before Mut::map, so it costs no copy and no charge. It also means the
    // search below is sure to hit.
    if (!self.find(r[0].get_text())) return Flow::Normal;
    MapBlock& b = Mut::map(self, copied);
    // The charge covers the whole map, wherever the key lies, on top of the copy.
    if (m.charge_elements(copied + b.entries.size()) == Flow::Fail) return Flow::Fail;
    bool found = false;
    // The position is looked up in the block that Mut::map returned, because that is the one being
    // edited. found needs no test, as the key was seen above.
    size_t i = b.lower_bound(r[0].get_text(), found);
    out = std::move(b.entries[i].value);
    b.entries.erase(b.entries.begin() + static_cast<ptrdiff_t>(i));
    b.deep.entries -= 1;
    b.deep -= out.sizes();
    return Flow::Normal;
  }
  return wrong(m, "remove", self);
}

// Assigns a fresh empty container instead of erasing items one by one, so the deep totals start
// anew with it and no charge is made.
Flow clear(Machine& m, Value& self, Rest, Value& out) {
  out = Value();
  if (self.kind() == Kind::Array) self = Value::array({});
  else if (self.kind() == Kind::Map) self = Value::map({});
  else return wrong(m, "clear", self);
  return Flow::Normal;
}

// Gives the first match, or -1 when there is none. Arrays compare whole values with ==, while
// strings look for a piece of text and answer with a byte offset: "a" in "éa" is at 2.
Flow index_of(Machine& m, Value& self, Rest r, Value& out) {
  if (self.kind() == Kind::Array) {
    auto items = self.get_array();
    for (size_t i = 0; i < items.size(); ++i) {
      if (items[i] == r[0]) {
        out = Value(static_cast<int64_t>(i));
        // A hit at i is charged for the i items passed over before it, so a match in the first
        // slot is free; a miss pays for the full array.
        return m.charge_elements(i);
      }
    }
    out = Value(int64_t{-1});
    return m.charge_elements(items.size());
  }
  if (self.kind() == Kind::String) {
    if (r[0].kind() != Kind::String) return wrong_arg(m, "index_of", r[0]);
    size_t at = self.get_text().find(r[0].get_text());
    out = Value(at == std::string_view::npos ? int64_t{-1} : static_cast<int64_t>(at));
    // The whole text is charged even when the match lies near its start. An empty needle is found
    // at 0.
    return m.charge_bytes(self.get_text().size());
  }
  return wrong(m, "index_of", self);
}

// For a map the question is about keys, not values. Arrays and strings are left to index_of, with
// its charges and kind checks, and any index from 0 up counts as present.
Flow contains(Machine& m, Value& self, Rest r, Value& out) {
  if (self.kind() == Kind::Map) {
    if (r[0].kind() != Kind::String) return wrong_arg(m, "contains", r[0]);
    out = Value(self.find(r[0].get_text()) != nullptr);
    return Flow::Normal;
  }
  Value at;
  if (index_of(m, self, r, at) == Flow::Fail) return Flow::Fail;
  out = Value(at.get_int() >= 0);
  return Flow::Normal;
}

// Keys come out in the order of the map's entries. values walks the same entries, so position i in
// both results belongs to the same entry.
Flow keys(Machine& m, Value& self, Rest, Value& out) {
  if (self.kind() != Kind::Map) return wrong(m, "keys", self);
  std::vector<Value> items;
  items.reserve(self.get_map().size());
  for (const MapEntry& e : self.get_map()) items.push_back(e.key);
  out = Value::array(std::move(items));
  return m.charge_elements(self.get_map().size());
}

Flow values(Machine& m, Value& self, Rest, Value& out) {
  if (self.kind() != Kind::Map) return wrong(m, "values", self);
  std::vector<Value> items;
  items.reserve(self.get_map().size());
  for (const MapEntry& e : self.get_map()) items.push_back(e.value);
  out = Value::array(std::move(items));
  if (m.charge_elements(self.get_map().size()) == Flow::Fail) return Flow::Fail;
  // The copied values may hold arrays and maps of their own, so the size limits are tested on the
  // finished array as a whole and not just on its length.
  return m.check_sizes(out);
}

// Charges in two steps because the length of the text is known only once it exists: first the
// nested elements and entries, then the bytes produced.
Flow to_string(Machine& m, Value& self, Rest, Value& out) {
  Sizes s = self.sizes();
  // The text of a large value is built only after its size is paid for.
  if (m.charge_elements(s.elements + s.entries) == Flow::Fail) return Flow::Fail;
  std::string text = to_text(self);
  if (m.charge_bytes(text.size()) == Flow::Fail) return Flow::Fail;
  out = Value::text(std::move(text));
  return m.check_sizes(out);
}

Flow to_hex(Machine& m, Value& self, Rest, Value& out) {
  if (self.kind() != Kind::Int) return wrong(m, "to_hex", self);
  // The cast to unsigned makes negative numbers print as two's complement: 255 gives "ff" and -1
  // gives sixteen f digits.
  out = Value::text(fmt::format("{:x}", static_cast<uint64_t>(self.get_int())));
  return Flow::Normal;
}

// Shared by both forms of parse_int. The whole text must be digits after at most one sign; spaces,
// a second sign or trailing characters fail.
Flow parse_int_radix(Machine& m, std::string_view text, int64_t radix, Value& out) {
  if (radix < 2 || radix > 36) return m.fail(fmt::format("radix {} is outside 2..36", radix));
  std::string_view digits = text;
  bool negative = false;
  // The sign is taken off by hand, since from_chars into an unsigned value accepts neither '-' nor
  // '+'. That is also why "--5" is refused.
  if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  uint64_t v = 0;
  auto r =
      std::from_chars(digits.data(), digits.data() + digits.size(), v, static_cast<int>(radix));
  // The negative side reaches one further: "-9223372036854775808" is accepted while the same
  // digits without the minus are not.
  const uint64_t limit = negative ? uint64_t{1} << 63 : static_cast<uint64_t>(INT64_MAX);
  if (digits.empty() || r.ec != std::errc() || r.ptr != digits.data() + digits.size() || v > limit)
    return m.fail(fmt::format("cannot parse \"{}\" as an integer", text));
  // Negating in unsigned arithmetic keeps the lowest integer well defined: for v = 2^63, 0 - v is
  // again 2^63, which casts to INT64_MIN. Negating the signed value would overflow.
  out = Value(negative ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v));
  return Flow::Normal;
}

Flow parse_int(Machine& m, Value& self, Rest, Value& out) {
  if (self.kind() != Kind::String) return wrong(m, "parse_int", self);
  return parse_int_radix(m, self.get_text(), 10, out);
}

Flow parse_int2(Machine& m, Value& self, Rest r, Value& out) {
  if (self.kind() != Kind::String) return wrong(m, "parse_int", self);
  if (r[0].kind() != Kind::Int) return wrong_arg(m, "parse_int", r[0]);
  return parse_int_radix(m, self.get_text(), r[0].get_int(), out);
}

Flow parse_float(Machine& m, Value& self, Rest, Value& out) {
  if (self.kind() != Kind::String) return wrong(m, "parse_float", self);
  auto v = number_text::parse_float(self.get_text());
  // Text that reads as an infinity or as not-a-number is refused along with malformed text, so the
  // result is a finite float.
  if (!v || !std::isfinite(*v))
    return m.fail(fmt::format("cannot parse \"{}\" as a float", self.get_text()));
  out = Value(*v);
  return Flow::Normal;
}

Flow to_int(Machine& m, Value& self, Rest, Value& out) {
  if (self.kind() == Kind::Int) {
    out = self;
    return Flow::Normal;
  }
  if (self.kind() == Kind::Float) {
    // Drops the fraction toward zero: 2.9 gives 2 and -2.9 gives -2.
    double t = std::trunc(self.get_float());
    // The upper bound is 2^63 itself and excluded, because INT64_MAX has no exact double. The test
    // is written as a negated "inside" so that NaN, which fails both comparisons, is refused
    // before the cast.
    if (!(t >= -9223372036854775808.0 && t < 9223372036854775808.0))
      return m.fail(fmt::format("{} does not fit an integer", to_text(self)));
    out = Value(static_cast<int64_t>(t));
    return Flow::Normal;
  }
  return wrong(m, "to_int", self);
}

Flow to_float(Machine& m, Value& self, Rest, Value& out) {
  // Integers beyond 2^53 in size may be rounded to the nearest double.
  if (self.kind() == Kind::Int) out = Value(static_cast<double>(self.get_int()));
  else if (self.kind() == Kind::Float) out = self;
  else return wrong(m, "to_float", self);
  return Flow::Normal;
}

// One body for floor and round, with the function applied to floats as the template argument. The
// comparison with std::floor only picks the name for the message, so a third use would need its
// own name there.
template <double (*F)(double)> Flow rounding(Machine& m, Value& self, Rest, Value& out) {
  if (self.kind() == Kind::Int) out = self;
  else if (self.kind() == Kind::Float) out = Value(F(self.get_float()));
  else return wrong(m, F == static_cast<double (*)(double)>(std::floor) ? "floor" : "round", self);
  return Flow::Normal;
}

Flow type_of(Machine&, Value& self, Rest, Value& out) {
  out = Value::text(type_name(self.kind()));
  return Flow::Normal;
}

Flow abs(Machine& m, Value& self, Rest, Value& out) {
  if (self.kind() == Kind::Int) {
    // The lowest integer has no positive counterpart in 64 bits, so negating it would overflow.
    if (self.get_int() == INT64_MIN) return m.fail("integer overflow");
    out = Value(self.get_int() < 0 ? -self.get_int() : self.get_int());
  } else if (self.kind() == Kind::Float) {
    out = Value(std::fabs(self.get_float()));
  } else {
    return wrong(m, "abs", self);
  }
  return Flow::Normal;
}

template <bool Max> Flow min_max(Machine& m, Value& self, Rest r, Value& out) {
  const Value& b = r[0];
  const char* name = Max ? "max" : "min";
  // Two integers are compared as integers, so large values keep every digit. A mix goes through
  // double and gives a float: min(1, 2.5) is 1.0.
  if (self.kind() == Kind::Int && b.kind() == Kind::Int) {
    out =
        Value(Max ? std::max(self.get_int(), b.get_int()) : std::min(self.get_int(), b.get_int()));
    return Flow::Normal;
  }
  // Expects an Int or a Float and checks neither, so it may be called only after the two tests
  // below.
  auto num = [](const Value& v) {
    return v.kind() == Kind::Int ? static_cast<double>(v.get_int()) : v.get_float();
  };
  bool a_num = self.kind() == Kind::Int || self.kind() == Kind::Float;
  bool b_num = b.kind() == Kind::Int || b.kind() == Kind::Float;
  if (!a_num) return wrong(m, name, self);
  if (!b_num) return wrong_arg(m, name, b);
  // fmax and fmin return the other operand when one is NaN.
  out = Value(Max ? std::fmax(num(self), num(b)) : std::fmin(num(self), num(b)));
  return Flow::Normal;
}

// Expects self to be a String, which both callers check. Without a count the piece runs to the end
// of the text.
Flow sub_string_from(Machine& m, const Value& self, int64_t start, std::optional<int64_t> count,
                     Value& out) {
  std::string_view s = self.get_text();
  // For "hello" with start -3 and count 2, from is 2 and n is 3, cut down to 2, which gives "ll".
  // A start past the end or a negative count gives an empty text, not a failure.
  int64_t from = std::clamp<int64_t>(from_end(start, s.size()), 0, static_cast<int64_t>(s.size()));
  int64_t n = static_cast<int64_t>(s.size()) - from;
  if (count) n = std::clamp<int64_t>(*count, 0, n);
  std::string_view piece = s.substr(static_cast<size_t>(from), static_cast<size_t>(n));
  // A cut inside a multi-byte character leaves a piece that is not valid UTF-8: the first single
  // byte of "é" is refused.
  if (!utf8_valid(piece)) return m.fail("'sub_string' would cut a character apart");
  out = Value::text(piece);
  return m.charge_bytes(piece.size());
}

Flow sub_string2(Machine& m, Value& self, Rest r, Value& out) {
  if (self.kind() != Kind::String) return wrong(m, "sub_string", self);
  if (r[0].kind() != Kind::Int) return wrong_arg(m, "sub_string", r[0]);
  return sub_string_from(m, self, r[0].get_int(), std::nullopt, out);
}

Flow sub_string3(Machine& m, Value& self, Rest r, Value& out) {
  if (self.kind() != Kind::String) return wrong(m, "sub_string", self);
  if (r[0].kind() != Kind::Int) return wrong_arg(m, "sub_string", r[0]);
  if (r[1].kind() != Kind::Int) return wrong_arg(m, "sub_string", r[1]);
  return sub_string_from(m, self, r[0].get_int(), r[1].get_int(), out);
}

// Which selects both the entry in kNames and the branch below, so the two must stay in the same
// order. The charge follows the length of the input, even when trim returns less.
template <int Which> Flow text_case(Machine& m, Value& self, Rest, Value& out) {
  static constexpr const char* kNames[] = {"to_upper", "to_lower", "trim"};
  if (self.kind() != Kind::String) return wrong(m, kNames[Which], self);
  std::string_view s = self.get_text();
  if constexpr (Which == 0) out = Value::text(upper_ascii(s));
  else if constexpr (Which == 1) out = Value::text(lower_ascii(s));
  else out = Value::text(trim_white_space(s));
  return m.charge_bytes(s.size());
}

// A plain function with a single signature, usable directly as a template argument; std::floor
// needs a cast in the table to pick its overload. Halves go outward: 2.5 gives 3 and -2.5 gives
// -3.
double round_half_away(double x) { return std::round(x); }

// Columns are name, arity with the receiver counted, whether self is changed, and the function. A
// name may appear once per arity, as parse_int and sub_string do. A function that writes to self
// must have true in the third column.
constexpr Builtin kBuiltins[] = {
    {"print", 1, false, discard},
    {"debug", 1, false, discard},
    {"len", 1, false, len},
    {"is_empty", 1, false, is_empty},
    {"push", 2, true, push},
    {"pop", 1, true, pop},
    {"insert", 3, true, insert},
    {"remove", 2, true, remove},
    {"clear", 1, true, clear},
    {"contains", 2, false, contains},
    {"index_of", 2, false, index_of},
    {"keys", 1, false, keys},
    {"values", 1, false, values},
    {"to_string", 1, false, to_string},
    {"to_hex", 1, false, to_hex},
    {"parse_int", 1, false, parse_int},
    {"parse_int", 2, false, parse_int2},
    {"parse_float", 1, false, parse_float},
    {"to_int", 1, false, to_int},
    {"to_float", 1, false, to_float},
    {"floor", 1, false, rounding<static_cast<double (*)(double)>(std::floor)>},
    {"round", 1, false, rounding<round_half_away>},
    {"type_of", 1, false, type_of},
    {"abs", 1, false, abs},
    {"min", 2, false, min_max<false>},
    {"max", 2, false, min_max<true>},
    {"sub_string", 2, false, sub_string2},
    {"sub_string", 3, false, sub_string3},
    {"to_upper", 1, false, text_case<0>},
    {"to_lower", 1, false, text_case<1>},
    {"trim", 1, false, text_case<2>},
};

}  // namespace

std::span<const Builtin> builtins() { return kBuiltins; }

// The result is a position in kBuiltins, so an index kept by a caller is good only for this order
// of rows. Both name and arity must match.
std::optional<uint32_t> find_builtin(std::string_view name, size_t arity) {
  for (size_t i = 0; i < std::size(kBuiltins); ++i) {
    if (kBuiltins[i].name == name && kBuiltins[i].arity == arity) return static_cast<uint32_t>(i);
  }
  return std::nullopt;
}

bool builtin_named(std::string_view name) {
  for (const Builtin& b : kBuiltins) {
    if (b.name == name) return true;
  }
  return false;
}

}  // namespace kv::script
