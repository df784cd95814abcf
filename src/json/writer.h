// JSON writers: compact text into a byte sink, and the two-space indented layout. Texts are
// written as valid UTF-8 (invalid bytes become U+FFFD); non-finite floats become null.
#pragma once

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/text.h"
#include "json/describe.h"
#include "json/plain_run.h"
#include "json/value.h"

namespace kv::json {

// A sink appends bytes. StringSink appends to a std::string; a buffered file sink (the atomic
// file writer's) keeps its first failure and ignores further writes.
struct StringSink {
  std::string& out;
  void write(std::string_view s) { out.append(s); }
  void put(char c) { out.push_back(c); }
};

// Scalar writers into any sink (write/put).
template <class Sink> void write_null(Sink& s);
template <class Sink> void write_bool(Sink& s, bool b);
template <class Sink> void write_uint(Sink& s, uint64_t u);
template <class Sink> void write_int(Sink& s, int64_t i);
template <class Sink> void write_float(Sink& s, double f);                // null when not finite
template <class Sink> void write_string(Sink& s, std::string_view text);  // quoted, escaped
// The escaped body of a text written in pieces, without quotes: the bytes written up to the
// returned count, which leaves out a UTF-8 sequence that may continue in the next piece (never
// for the `last` piece). The pieces together give the bytes of write_string on the whole text.
template <class Sink> size_t write_string_part(Sink& s, std::string_view text, bool last);

// Whole values.
template <class Sink> void write_compact(Sink& s, const Value& v);
std::string to_compact(const Value& v);
// Two-space indented layout; "[]" and "{}" for empty containers; "key": value; no final newline.
std::string to_pretty(const Value& v);

// ---- definitions ----

namespace detail {
// Escape for each byte: 0 none, 'u' \u00xx, otherwise the letter after the backslash.
inline constexpr auto kEscape = [] {
  struct Table {
    char e[256];
  } t{};
  for (int c = 0; c < 0x20; ++c) t.e[c] = 'u';
  t.e['\b'] = 'b';
  t.e['\t'] = 't';
  t.e['\n'] = 'n';
  t.e['\f'] = 'f';
  t.e['\r'] = 'r';
  t.e['"'] = '"';
  t.e['\\'] = '\\';
  return t;
}();
}  // namespace detail

template <class Sink> void write_null(Sink& s) { s.write("null"); }

template <class Sink> void write_bool(Sink& s, bool b) {
  s.write(b ? std::string_view("true") : std::string_view("false"));
}

template <class Sink> void write_uint(Sink& s, uint64_t u) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, u);
  s.write(std::string_view(buf, r.ptr - buf));
}

template <class Sink> void write_int(Sink& s, int64_t i) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, i);
  s.write(std::string_view(buf, r.ptr - buf));
}

template <class Sink> void write_float(Sink& s, double f) {
  if (!std::isfinite(f)) return write_null(s);
  char buf[32];
  s.write(std::string_view(buf, float_chars(buf, f) - buf));
}

template <class Sink> size_t write_string_part(Sink& s, std::string_view text, bool last) {
  static constexpr char kHex[] = "0123456789abcdef";
  size_t run = 0;  // start of the pending unescaped run
  size_t i = 0;
  const size_t n = text.size();
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  while (i < n) {
    unsigned char high = 0;
    i = static_cast<size_t>(plain_run_end<true>(bytes + i, bytes + n, high) - bytes);
    if (i >= n) break;
    auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      char e = detail::kEscape.e[b];
      if (i > run) s.write(text.substr(run, i - run));
      if (e == 'u') {
        const char u[6] = {'\\', 'u', '0', '0', kHex[b >> 4], kHex[b & 15]};
        s.write(std::string_view(u, 6));
      } else {
        const char u[2] = {'\\', e};
        s.write(std::string_view(u, 2));
      }
      run = ++i;
      continue;
    }
    // A sequence is judged on at most four bytes: one near the end waits for the next piece.
    if (!last && n - i < 4) break;
    size_t bad = utf8_invalid_prefix(text.substr(i));
    if (!bad) {
      i += b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
      continue;
    }
    if (i > run) s.write(text.substr(run, i - run));
    s.write("\xEF\xBF\xBD");
    i += bad;
    run = i;
  }
  const size_t stop = std::min(i, n);
  if (stop > run) s.write(text.substr(run, stop - run));
  return stop;
}

template <class Sink> void write_string(Sink& s, std::string_view text) {
  s.put('"');
  write_string_part(s, text, true);
  s.put('"');
}

template <class Sink> void write_compact(Sink& s, const Value& v) {
  switch (v.kind()) {
    case Kind::Null: return write_null(s);
    case Kind::Bool: return write_bool(s, v.as_bool());
    case Kind::UInt: return write_uint(s, v.as_uint());
    case Kind::Int: return write_int(s, v.as_int());
    case Kind::Float: return write_float(s, v.as_float());
    case Kind::String: return write_string(s, v.as_string());
    case Kind::Array: {
      s.put('[');
      bool first = true;
      for (const auto& e : v.as_array()) {
        if (!first) s.put(',');
        first = false;
        write_compact(s, e);
      }
      s.put(']');
      return;
    }
    case Kind::Object: {
      s.put('{');
      bool first = true;
      for (const auto& [k, e] : v.as_object()) {
        if (!first) s.put(',');
        first = false;
        write_string(s, k);
        s.put(':');
        write_compact(s, e);
      }
      s.put('}');
      return;
    }
    case Kind::Raw: return s.write(v.raw_text());
  }
}

extern template void write_compact<StringSink>(StringSink&, const Value&);
extern template void write_string<StringSink>(StringSink&, std::string_view);

}  // namespace kv::json
