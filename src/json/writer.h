// JSON writers: compact text into a byte sink, and the two-space indented layout. Texts are
// written as valid UTF-8 (invalid bytes become U+FFFD); non-finite floats become null.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.h"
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
template <class Sink> void write_float(Sink& s, double f);        // null when not finite
template <class Sink> void write_string(Sink& s, std::string_view text);  // quoted, escaped

// Whole values.
template <class Sink> void write_compact(Sink& s, const Value& v);
std::string to_compact(const Value& v);
// Two-space indented layout; "[]" and "{}" for empty containers; "key": value; no final newline.
std::string to_pretty(const Value& v);

}  // namespace kv::json
