// Script values: unit, bool, i64, f64, immutable UTF-8 text, array and map (keyed by text, kept
// in key order). Texts, arrays and maps live in reference-counted blocks, so a copy is a counter
// step; a container is copied only when it is changed while shared (copy on write). Every block
// keeps the totals of what it holds (array elements, map entries, text bytes, nested contents
// included), so the size limits are checked without walking the value.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kv::script {

enum class Kind : uint8_t { Unit, Bool, Int, Float, String, Array, Map };

// Totals of a value's contents, nested contents included.
struct Sizes {
  uint64_t elements = 0;  // array elements
  uint64_t entries = 0;   // map entries
  uint64_t bytes = 0;     // text bytes
  Sizes& operator+=(const Sizes& o) {
    elements += o.elements;
    entries += o.entries;
    bytes += o.bytes;
    return *this;
  }
  Sizes& operator-=(const Sizes& o) {
    elements -= o.elements;
    entries -= o.entries;
    bytes -= o.bytes;
    return *this;
  }
};

struct Block;
class Value;
struct MapEntry;

class Value {
 public:
  Value() = default;
  Value(bool b) : kind_(Kind::Bool) { b_ = b; }
  Value(int64_t i) : kind_(Kind::Int) { i_ = i; }
  Value(int i) : Value(static_cast<int64_t>(i)) {}
  Value(double f) : kind_(Kind::Float) { f_ = f; }
  static Value text(std::string_view s);
  static Value text(std::string&& s);
  static Value text(const char* s) { return text(std::string_view(s)); }
  static Value array(std::vector<Value> items);
  // Later duplicates of a key replace earlier ones.
  static Value map(std::vector<std::pair<std::string, Value>> entries);

  Value(const Value& o) : kind_(o.kind_), raw_(o.raw_) { retain(); }
  Value(Value&& o) noexcept : kind_(o.kind_), raw_(o.raw_) { o.kind_ = Kind::Unit; }
  Value& operator=(const Value& o) {
    if (this != &o) {
      o.retain();
      release();
      kind_ = o.kind_;
      raw_ = o.raw_;
    }
    return *this;
  }
  Value& operator=(Value&& o) noexcept {
    if (this != &o) {
      release();
      kind_ = o.kind_;
      raw_ = o.raw_;
      o.kind_ = Kind::Unit;
    }
    return *this;
  }
  ~Value() { release(); }

  Kind kind() const { return kind_; }
  bool is_unit() const { return kind_ == Kind::Unit; }
  bool is_heap() const { return kind_ >= Kind::String; }

  // Unchecked accessors: call only after checking the kind.
  bool get_bool() const { return b_; }
  int64_t get_int() const { return i_; }
  double get_float() const { return f_; }
  std::string_view get_text() const;
  std::span<const Value> get_array() const;
  std::span<const MapEntry> get_map() const;
  // Map member or nullptr (also when this is not a map).
  const Value* find(std::string_view key) const;

  // The contents' totals (zero for scalars).
  Sizes sizes() const;
  Block* block() const { return h_; }

  // Deep equality; ints and floats compare as numbers, other different kinds are unequal.
  friend bool operator==(const Value& a, const Value& b);

 private:
  friend struct Mut;
  void retain() const;
  void release();
  Kind kind_ = Kind::Unit;
  union {
    bool b_;
    int64_t i_;
    double f_;
    Block* h_;
    uint64_t raw_ = 0;
  };
};

struct MapEntry {
  Value key;  // a text
  Value value;
};

// A heap block: texts, arrays and maps. The count is atomic so that values may move between
// threads (a stored state, a program's constants); a run itself is single-threaded.
struct Block {
  mutable std::atomic<uint32_t> refs{1};
  Kind kind;
  Sizes deep;
  explicit Block(Kind k) : kind(k) {}
};
struct TextBlock : Block {
  std::string text;
  explicit TextBlock(std::string t) : Block(Kind::String), text(std::move(t)) {
    deep.bytes = text.size();
  }
};
struct ArrayBlock : Block {
  std::vector<Value> items;
  ArrayBlock() : Block(Kind::Array) {}
};
struct MapBlock : Block {
  std::vector<MapEntry> entries;  // ascending key order, keys unique
  MapBlock() : Block(Kind::Map) {}
  // Index of the key, or of where it would go (with found = false).
  size_t lower_bound(std::string_view key, bool& found) const;
};

// Mutation of a value's own block: the block is copied first when it is shared (copy on write).
// `copied` receives the number of elements or entries copied (0 when the block was the value's
// alone), which the interpreter charges as work.
struct Mut {
  static ArrayBlock& array(Value& v, size_t& copied);
  static MapBlock& map(Value& v, size_t& copied);
};

inline void Value::retain() const {
  if (is_heap()) h_->refs.fetch_add(1, std::memory_order_relaxed);
}

// The value's text as the script's to_string gives it.
std::string to_text(const Value& v);
void append_text(std::string& out, const Value& v);
// The language's name of a value's type: "()", "bool", "i64", "f64", "string", "array", "map".
std::string_view type_name(Kind k);

}  // namespace kv::script
