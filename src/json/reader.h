// The JSON pull reader: one byte of look-ahead over a byte source (a memory buffer, a slice, or a
// file read through an 8 KiB buffer), with line and column tracking and the serializer's exact
// accept/refuse decisions and texts. The record readers are built on these primitives.
//
// Position model: the line counts from 1; the column counts the bytes pulled from the source since
// the last line feed, the byte under look-ahead included. Every error raised while reading ends
// with " at line L column C" at the reader's position when it is raised.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.h"
#include "json/value.h"

namespace kv::json {

struct Position {
  uint64_t line = 1;
  uint64_t column = 0;
};

// A number as written in the text: a non-negative integer, a negative integer, or a float (written
// with a fraction or exponent, or an integer outside both integer ranges; "-0" is the float -0.0).
struct Number {
  enum class Kind : uint8_t { UInt, Int, Float };
  Kind kind = Kind::UInt;
  uint64_t u = 0;
  int64_t i = 0;
  double f = 0;
};

// ---- Byte sources: next() yields the next byte or -1 at the end. ----

// A memory buffer or a byte slice, read by index.
class BufferSource {
 public:
  explicit BufferSource(std::string_view bytes);
  int next();
  // A read failure of the source (never for memory).
  const Error* failure() const;
};

// An open file read through an 8 KiB buffer. A read failure ends the input; failure() then holds
// the operating system's text, which the reader reports without a position.
class FileSource {
 public:
  static Result<FileSource> open(const std::string& path);
  int next();
  const Error* failure() const;
};

// ---- The reader ----

template <class Source>
class Reader {
 public:
  explicit Reader(Source source);

  // Pulls the next byte into the look-ahead (counting it in the position) without consuming it;
  // -1 at the end of input.
  int peek();
  // Consumes the byte under look-ahead (call after peek()).
  void bump();
  // Skips blanks, tabs, line feeds and carriage returns, then peeks.
  int peek_ws();
  Position position() const;

  // `message` with the position suffix; after a source read failure, that failure's text instead.
  Error error(std::string_view message) const;

  // Nesting budget: 128 at the start of a document. enter() is called at a value's `[` or `{`
  // (still under look-ahead) before it is consumed and fails with "recursion limit exceeded" when
  // it would take the last unit; leave() gives the unit back after the closing bracket.
  Result<void> enter();
  void leave();

  // Scalars; the reader stands at the value's first byte (under look-ahead).
  // At '-' or a digit: "invalid number", "number out of range".
  Result<Number> parse_number();
  // At '"': consumes through the closing quote, decoding escapes into `out` (cleared first).
  Result<void> parse_string(std::string& out);
  // At the first letter of `word` ("null", "true", "false"): "expected ident", or
  // "EOF while parsing a value" when the text ends inside the word.
  Result<void> parse_ident(std::string_view word);

  // Skips one well-formed value of any depth. Iterative: no recursion, no nesting budget.
  Result<void> skip_value();

  // At a value of the wrong kind: reads a scalar through (or looks at the bracket) and returns
  // "invalid type: <description>, expected <expected>" with the position; "expected value" for a
  // byte that begins no value; a syntax error met while reading the scalar is returned instead.
  Error peek_invalid_type(std::string_view expected);

  // Reads one value into a tree (nesting budget applies; a repeated key keeps its last value).
  Result<Value> parse_value();

  // After a document's value: only whitespace may follow ("trailing characters").
  Result<void> end();
};

// Whole documents: one value, then only whitespace.
Result<Value> parse(std::string_view text);
Result<Value> parse_file(const std::string& path);

}  // namespace kv::json
