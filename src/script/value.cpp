/*
 * Builds, shares, compares and prints script values. Text, arrays and maps live in counted heap
 * blocks that several values can point to, while the other kinds sit inside the value itself.
 * Containers carry running totals of their nested sizes, so asking for a size never walks the
 * tree. Map entries stay sorted by unique key, which lookup, equality and printing all build on.
 * Code that wants to change a container goes through Mut first, which gives it a block no other
 * value shares.
 */
#include "script/value.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "core/text.h"

namespace kv::script {

Value Value::text(std::string_view s) { return text(std::string(s)); }

Value Value::text(std::string&& s) {
  Value v;
  v.kind_ = Kind::String;
  v.h_ = new TextBlock(std::move(s));
  return v;
}

Value Value::array(std::vector<Value> items) {
  auto* b = new ArrayBlock();
  b->items = std::move(items);
  // The total is this array's own count plus the totals its elements already hold: for [1, [2, 3]]
  // the inner array has 2, so the outer one gets 2 + 2 = 4.
  b->deep.elements = b->items.size();
  for (const Value& e : b->items) b->deep += e.sizes();
  Value v;
  v.kind_ = Kind::Array;
  v.h_ = b;
  return v;
}

Value Value::map(std::vector<std::pair<std::string, Value>> entries) {
  // The sort must be stable, because the loop below keeps the last of a run of equal keys. Given
  // b:1, a:2, b:3 it yields a:2, b:1, b:3, then b:1 is skipped and a:2, b:3 remain.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  auto* b = new MapBlock();
  for (size_t i = 0; i < entries.size(); ++i) {
    // Of equal keys the last one given wins.
    if (i + 1 < entries.size() && entries[i + 1].first == entries[i].first) continue;
    b->entries.push_back({Value::text(std::move(entries[i].first)), std::move(entries[i].second)});
  }
  // Counted after duplicates are dropped, so a repeated key adds nothing to the total.
  b->deep.entries = b->entries.size();
  for (const MapEntry& e : b->entries) b->deep += e.value.sizes();
  Value v;
  v.kind_ = Kind::Map;
  v.h_ = b;
  return v;
}

// Drops one reference but leaves kind_ and h_ as they were, so the caller must overwrite h_ or
// stop using the value.
void Value::release() {
  if (!is_heap()) return;
  // Only the holder that takes the count from 1 to 0 goes on to delete. The acquire-release order
  // makes the other holders' earlier accesses complete before that.
  if (h_->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  switch (kind_) {
    case Kind::String: delete static_cast<TextBlock*>(h_); break;
    case Kind::Array: delete static_cast<ArrayBlock*>(h_); break;
    case Kind::Map: delete static_cast<MapBlock*>(h_); break;
    default: break;
  }
}

// The three getters cast without checking the kind, so callers test it first. What they return
// borrows from the block and is valid only while that block lives unchanged.
std::string_view Value::get_text() const { return static_cast<const TextBlock*>(h_)->text; }

std::span<const Value> Value::get_array() const {
  return static_cast<const ArrayBlock*>(h_)->items;
}

std::span<const MapEntry> Value::get_map() const {
  return static_cast<const MapBlock*>(h_)->entries;
}

// Gives null both for a value that is not a map and for a missing key. The pointer leads into the
// map's entries, so changing the map can invalidate it.
const Value* Value::find(std::string_view key) const {
  if (kind_ != Kind::Map) return nullptr;
  const auto* m = static_cast<const MapBlock*>(h_);
  bool found = false;
  size_t i = m->lower_bound(key, found);
  return found ? &m->entries[i].value : nullptr;
}

Sizes Value::sizes() const { return is_heap() ? h_->deep : Sizes{}; }

size_t MapBlock::lower_bound(std::string_view key, bool& found) const {
  // Event and state maps are small: a scan that compares lengths first beats a search there.
  if (entries.size() <= 12) {
    size_t i = 0;
    for (; i < entries.size(); ++i) {
      std::string_view k = entries[i].key.get_text();
      if (k.size() == key.size() && std::memcmp(k.data(), key.data(), k.size()) == 0) {
        found = true;
        return i;
      }
    }
  }
  // A miss in the short scan also ends up here, since the result must still be the key's place in
  // sorted order. With keys a, c, e and "d" sought, lo moves to 2 and stays there: index 2, found
  // false.
  size_t lo = 0, hi = entries.size();
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    if (entries[mid].key.get_text() < key) lo = mid + 1;
    else hi = mid;
  }
  found = lo < entries.size() && entries[lo].key.get_text() == key;
  return lo;
}

bool operator==(const Value& a, const Value& b) {
  if (a.kind_ != b.kind_) {
    // Integers and floats compare as doubles, so 1 equals 1.0; other mixed kinds are unequal.
    if (a.kind_ == Kind::Int && b.kind_ == Kind::Float) return static_cast<double>(a.i_) == b.f_;
    if (a.kind_ == Kind::Float && b.kind_ == Kind::Int) return a.f_ == static_cast<double>(b.i_);
    return false;
  }
  switch (a.kind_) {
    case Kind::Unit: return true;
    case Kind::Bool: return a.b_ == b.b_;
    case Kind::Int: return a.i_ == b.i_;
    case Kind::Float: return a.f_ == b.f_;
    case Kind::String: return a.h_ == b.h_ || a.get_text() == b.get_text();
    case Kind::Array: {
      if (a.h_ == b.h_) return true;
      auto x = a.get_array(), y = b.get_array();
      return std::equal(x.begin(), x.end(), y.begin(), y.end());
    }
    case Kind::Map: {
      if (a.h_ == b.h_) return true;
      auto x = a.get_map(), y = b.get_map();
      // Sorted keys let entries be compared pairwise, whatever order they were given in. Differing
      // lengths make the maps unequal.
      return std::equal(x.begin(), x.end(), y.begin(), y.end(),
                        [](const MapEntry& p, const MapEntry& q) {
                          return p.key.get_text() == q.key.get_text() && p.value == q.value;
                        });
    }
  }
  return false;
}

// Returns a block that is v's alone, copying it if shared. The count in copied covers just the
// direct elements, and is 0 when the block is used in place.
ArrayBlock& Mut::array(Value& v, size_t& copied) {
  copied = 0;
  auto* b = static_cast<ArrayBlock*>(v.h_);
  if (b->refs.load(std::memory_order_acquire) == 1) return *b;
  auto* c = new ArrayBlock();
  c->items = b->items;
  c->deep = b->deep;
  copied = c->items.size();
  // Released only after the copy is made, as other holders may have let go meanwhile and this
  // could free the old block.
  v.release();
  v.h_ = c;
  return *c;
}

MapBlock& Mut::map(Value& v, size_t& copied) {
  copied = 0;
  auto* b = static_cast<MapBlock*>(v.h_);
  if (b->refs.load(std::memory_order_acquire) == 1) return *b;
  auto* c = new MapBlock();
  c->entries = b->entries;
  c->deep = b->deep;
  copied = c->entries.size();
  v.release();
  v.h_ = c;
  return *c;
}

std::string_view type_name(Kind k) {
  switch (k) {
    case Kind::Unit: return "()";
    case Kind::Bool: return "bool";
    case Kind::Int: return "i64";
    case Kind::Float: return "f64";
    case Kind::String: return "string";
    case Kind::Array: return "array";
    case Kind::Map: return "map";
  }
  return "?";
}

namespace {

void append_float(std::string& out, double f) {
  if (std::isnan(f)) {
    out += "NaN";
    return;
  }
  if (std::isinf(f)) {
    out += f < 0 ? "-inf" : "inf";
    return;
  }
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, f);
  std::string_view s(buf, r.ptr);
  out += s;
  // Keeps a whole float distinct from an integer: 3.0 converts to "3" and becomes "3.0", while
  // "1e+20" already shows its kind and stays.
  if (s.find_first_of(".e") == std::string_view::npos) out += ".0";
}

void append_quoted(std::string& out, std::string_view s) {
  out += '"';
  for (char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out += c;
    }
  }
  out += '"';
}

// Inside a container a text is quoted and the unit value shows as "()", so that the parts can be
// told apart.
void append_inner(std::string& out, const Value& v) {
  if (v.kind() == Kind::String) append_quoted(out, v.get_text());
  else if (v.is_unit()) out += "()";
  else append_text(out, v);
}

}  // namespace

void append_text(std::string& out, const Value& v) {
  switch (v.kind()) {
    // A bare unit value prints as nothing; only inside a container does it show as "()".
    case Kind::Unit: break;
    case Kind::Bool: out += v.get_bool() ? "true" : "false"; break;
    case Kind::Int: append_signed_decimal(out, v.get_int()); break;
    case Kind::Float: append_float(out, v.get_float()); break;
    case Kind::String: out += v.get_text(); break;
    case Kind::Array: {
      out += '[';
      bool first = true;
      for (const Value& e : v.get_array()) {
        if (!first) out += ", ";
        first = false;
        append_inner(out, e);
      }
      out += ']';
      break;
    }
    case Kind::Map: {
      out += "#{";
      bool first = true;
      for (const MapEntry& e : v.get_map()) {
        if (!first) out += ", ";
        first = false;
        append_quoted(out, e.key.get_text());
        out += ": ";
        append_inner(out, e.value);
      }
      out += '}';
      break;
    }
  }
}

std::string to_text(const Value& v) {
  std::string out;
  append_text(out, v);
  return out;
}

}  // namespace kv::script
