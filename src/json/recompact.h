// The compact text of the value under a reader, byte for byte what the writer prints for the tree
// that parse_value would build (keys in byte order, a repeated key's last value, numbers and texts
// in the writer's form), made without that tree: a text of a few bytes per value instead of some
// forty. The reading, its errors and their positions are those of parse_value. Its size can be
// had first at the cost of the object keys alone, so that a text over a bound is never made.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "core/error.h"
#include "json/describe.h"
#include "json/reader.h"
#include "json/writer.h"

namespace kv::json {

namespace detail {

// The two outputs: the text itself, or only its length.
struct TextOut {
  std::string text;
  void write(std::string_view s) { text.append(s); }
  void put(char c) { text.push_back(c); }
  void append(TextOut&& o) { text.append(o.text); }
};
struct SizeOut {
  uint64_t size = 0;
  void write(std::string_view s) { size += s.size(); }
  void put(char) { ++size; }
  void append(SizeOut&& o) { size += o.size; }
};

template <class S, class Out> Result<void> recompact(Reader<S>& r, Out& out) {
  const int c = r.peek_ws();
  if (c == '[') {
    KV_CHECK(r.enter());
    r.bump();
    out.put('[');
    for (bool first = true;; first = false) {
      int d = r.peek_ws();
      if (d == ']') break;
      if (d < 0) return std::unexpected(r.error(syntax::kEofList));
      if (!first) {
        if (d != ',') return std::unexpected(r.error(syntax::kExpectedListCommaOrEnd));
        r.bump();
        d = r.peek_ws();
        if (d == ']') return std::unexpected(r.error(syntax::kTrailingComma));
        if (d < 0) return std::unexpected(r.error(syntax::kEofValue));
        out.put(',');
      }
      KV_CHECK(recompact(r, out));
    }
    r.bump();
    r.leave();
    out.put(']');
    return {};
  }
  if (c == '{') {
    KV_CHECK(r.enter());
    r.bump();
    // Members wait for the object's end: their order is the keys', and a later value of a key
    // replaces the earlier one.
    std::map<std::string, Out, std::less<>> members;
    std::string key;
    for (bool first = true;; first = false) {
      int d = r.peek_ws();
      if (d == '}') break;
      if (d < 0) return std::unexpected(r.error(syntax::kEofObject));
      if (!first) {
        if (d != ',') return std::unexpected(r.error(syntax::kExpectedObjectCommaOrEnd));
        r.bump();
        d = r.peek_ws();
      }
      if (d != '"') {
        if (d == '}') return std::unexpected(r.error(syntax::kTrailingComma));
        if (d < 0) return std::unexpected(r.error(syntax::kEofValue));
        return std::unexpected(r.error(syntax::kKeyMustBeString));
      }
      KV_CHECK(r.parse_string(key));
      d = r.peek_ws();
      if (d != ':')
        return std::unexpected(r.error(d < 0 ? syntax::kEofObject : syntax::kExpectedColon));
      r.bump();
      Out& value = members[key];
      value = Out{};
      KV_CHECK(recompact(r, value));
    }
    r.bump();
    r.leave();
    out.put('{');
    bool first = true;
    for (auto& [k, value] : members) {
      if (!first) out.put(',');
      first = false;
      write_string(out, k);
      out.put(':');
      out.append(std::move(value));
      value = Out{};
    }
    out.put('}');
    return {};
  }
  // A scalar (or no value at all): read as the tree reads it.
  const Value v = KV_TRY(r.parse_value());
  write_compact(out, v);
  return {};
}

}  // namespace detail

// The length of the compact text of the value under the reader, which it reads through.
template <class S> Result<uint64_t> compact_size(Reader<S>& r) {
  detail::SizeOut out;
  KV_CHECK(detail::recompact(r, out));
  return out.size;
}

// The compact text of the value under the reader, which it reads through.
template <class S> Result<std::string> compact_text(Reader<S>& r) {
  detail::TextOut out;
  KV_CHECK(detail::recompact(r, out));
  return std::move(out.text);
}

}  // namespace kv::json
