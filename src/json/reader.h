// The JSON pull reader: one byte of look-ahead over a byte source (a memory buffer, a slice, or a
// file read through an 8 KiB buffer), with line and column tracking and the serializer's exact
// accept/refuse decisions and texts. The record readers are built on these primitives.
//
// Position model: the line counts from 1; the column counts the bytes pulled from the source since
// the last line feed, the byte under look-ahead included. Every error raised while reading ends
// with " at line L column C" at the reader's position when it is raised.
//
// The position is not kept per byte: the reader remembers where its current chunk of input began
// and counts line feeds only when a position is asked for (errors), so the hot loops only move a
// pointer.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/os.h"
#include "json/value.h"

namespace kv::json {

struct Position {
  uint64_t line = 1;
  uint64_t column = 0;
  friend bool operator==(const Position&, const Position&) = default;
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

// "integer `5`", "integer `-1`", "floating point `1.5`".
std::string describe(const Number& n);

// ---- Byte sources: next() yields the next byte or -1 at the end. ----
// chunk() hands out the next run of bytes at once (empty at the end); the reader uses it so
// that no call is made per byte. next() and chunk() share one read position.

// A memory buffer or a byte slice, read by index.
class BufferSource {
 public:
  explicit BufferSource(std::string_view bytes) : bytes_(bytes) {}
  int next() { return pos_ < bytes_.size() ? static_cast<unsigned char>(bytes_[pos_++]) : -1; }
  // A read failure of the source (never for memory).
  const Error* failure() const { return nullptr; }
  std::string_view chunk() {
    std::string_view c = bytes_.substr(pos_);
    pos_ = bytes_.size();
    return c;
  }
  // Bytes handed out so far, and a new read position (see Reader::restart).
  uint64_t pulled() const { return pos_; }
  Result<void> seek(uint64_t offset) {
    pos_ = offset < bytes_.size() ? static_cast<size_t>(offset) : bytes_.size();
    return {};
  }

 private:
  std::string_view bytes_;
  size_t pos_ = 0;
};

// An open file read through an 8 KiB buffer. Only a regular file is opened (open_input_file). A
// read failure ends the input; failure() then holds the operating system's text behind the path,
// which the reader reports without a position.
//
// With a bound, the file is never asked for more than `limit` + 1 bytes: once a byte past `limit`
// exists, the input ends after the first `limit` bytes and failure() holds `over` (the caller's
// text), so a file that grows while it is read never fills memory. A file of exactly `limit`
// bytes reads in full.
class FileSource {
 public:
  static constexpr size_t kBufferSize = 8192;
  struct Bound {
    uint64_t limit = 0;
    std::string over;
  };
  // Fails with "{path} · {cause}": the operating system's text ("No such file or directory (os
  // error 2)") or "不是普通文件".
  static Result<FileSource> open(const std::string& path);
  static Result<FileSource> open(const std::string& path, Bound bound);
  FileSource(FileSource&& o) noexcept = default;
  FileSource& operator=(FileSource&& o) noexcept = default;

  // Bounds a file opened without one; call before the first read.
  void set_bound(Bound bound);

  int next();
  const Error* failure() const { return failure_ ? &*failure_ : nullptr; }
  std::string_view chunk();
  // Bytes pulled from the file so far: after a seek, the offset reached in the file.
  uint64_t pulled() const { return pulled_; }
  // Reads on from `offset` (within the bound, which counts from the file's start).
  Result<void> seek(uint64_t offset);

 private:
  FileSource(FileDescriptor fd, std::string path);
  bool fill();
  FileDescriptor fd_;
  std::string path_;
  std::unique_ptr<char[]> buf_;
  size_t pos_ = 0;
  size_t len_ = 0;
  uint64_t limit_ = UINT64_MAX;  // unbounded: room never falls below one buffer
  uint64_t pulled_ = 0;
  bool done_ = false;
  std::string over_;
  std::optional<Error> failure_;
};

// What a tree keeps of an object read with a rule (Reader::parse_value(keep)): the members named,
// each by its own rule (none: the member's value whole); every other member is read through with
// all the checks of a whole read and dropped. A value that is no object is kept whole.
//
// A member that its reader takes as a scalar can be kept as one: an array or an object there is
// read through and kept empty, which such a reader refuses with the same text ("invalid type:
// sequence, ..."). A member read as a list of texts can be kept as its first `texts` texts and the
// first element that is no text (kept as a scalar): the list's reader then meets the same first
// fault, and a list of more than `texts` texts still reads as too long.
struct Keep {
  enum class As : uint8_t { Tree, Scalar, Texts };
  struct Member {
    std::string_view key;
    const Keep* keep = nullptr;
    As as = As::Tree;
    size_t texts = 0;
  };
  std::span<const Member> members;
  // The entry of `key`, or nullptr when it is not named.
  const Member* find(std::string_view key) const {
    for (const Member& m : members)
      if (m.key == key) return &m;
    return nullptr;
  }
};

// ---- The reader ----

template <class Source> class Reader {
 public:
  explicit Reader(Source source) : src_(std::move(source)) {}

  // Pulls the next byte into the look-ahead (counting it in the position) without consuming it;
  // -1 at the end of input.
  int peek() {
    if (cur_ == end_) [[unlikely]] {
      if (!refill()) return -1;
    }
    peeked_ = true;
    return *cur_;
  }
  // Consumes the byte under look-ahead (call after peek()).
  void bump() {
    ++cur_;
    peeked_ = false;
  }
  // Pulls and consumes the next byte; -1 at the end.
  int next() {
    int c = peek();
    if (c >= 0) bump();
    return c;
  }
  // Skips blanks, tabs, line feeds and carriage returns, then peeks.
  int peek_ws() {
    for (;;) {
      int c = peek();
      if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
        bump();
        continue;
      }
      return c;
    }
  }
  Position position() const;
  // The offset in the source of the next byte not consumed (the one under look-ahead, if any).
  uint64_t offset() const { return src_.pulled() - static_cast<uint64_t>(end_ - cur_); }
  // Reads on from `offset` in the source, as though the text before it had been read up to the
  // position `before` with `depth` units of the nesting budget left: for reading parts of one
  // document in an order of one's own, with the positions and limits of reading it whole.
  Result<void> restart(uint64_t offset, Position before, int depth);

  // `message` with the position suffix; after a source read failure, that failure's text instead.
  Error error(std::string_view message) const;

  // Nesting budget: 128 at the start of a document. enter() is called at a value's `[` or `{`
  // (still under look-ahead) before it is consumed and fails with "recursion limit exceeded" when
  // it would take the last unit; leave() gives the unit back after the closing bracket.
  Result<void> enter();
  void leave() { ++depth_; }

  // Scalars; the reader stands at the value's first byte (under look-ahead).
  // At '-' or a digit: "invalid number", "number out of range".
  Result<Number> parse_number();
  // At '"': consumes through the closing quote, decoding escapes into `out` (cleared first).
  Result<void> parse_string(std::string& out);
  // The same for a text too large to hold: `handle(piece)` gets the decoded text in pieces of
  // about `size` bytes, each cut before a UTF-8 sequence's first byte, the last at the closing
  // quote; the text's errors are those of parse_string, met once the pieces before were handled.
  template <class Handle> Result<void> parse_string_pieces(size_t size, Handle&& handle);
  // At the first letter of `word` ("null", "true", "false"): "expected ident", or
  // "EOF while parsing a value" when the text ends inside the word.
  Result<void> parse_ident(std::string_view word);

  // Skips one well-formed value of any depth. Iterative: no recursion, no nesting budget.
  Result<void> skip_value();
  // Reads one value through with every check of parse_value, the nesting budget among them, and
  // keeps nothing of it.
  Result<void> drop_value() {
    Value dropped;
    return parse_into(dropped, nullptr, true);
  }

  // At a value of the wrong kind: reads a scalar through (or looks at the bracket) and returns
  // "invalid type: <description>, expected <expected>" with the position; "expected value" for a
  // byte that begins no value; a syntax error met while reading the scalar is returned instead.
  Error peek_invalid_type(std::string_view expected);

  // Reads one value into a tree (nesting budget applies; a repeated key keeps its last value).
  Result<Value> parse_value();
  // The same, keeping of objects what `keep` names: the reading, its errors and their positions
  // are those of parse_value, but what is dropped costs no memory (a file's unknown members).
  Result<Value> parse_value(const Keep& keep);
  // A budget of values that parse_value may build from now on (every scalar, array and object
  // kept counts one; what a rule drops does not), for trees from outside whose memory must stay
  // bounded: past it, parse_value fails with `over` (no position). Unlimited unless set.
  void limit_values(uint64_t count, std::string over) {
    values_left_ = count;
    values_over_ = std::move(over);
  }
  // Takes one value of that budget for a value kept in some other tree (buffered contents).
  Result<void> take_value() {
    if (values_left_ == 0) return std::unexpected(Error(values_over_));
    --values_left_;
    return {};
  }

  // After a document's value: only whitespace may follow ("trailing characters").
  Result<void> end();

  const Source& source() const { return src_; }

 private:
  bool refill();
  // `keep` null: the value whole; `drop`: read through, nothing kept (out untouched).
  Result<void> parse_into(Value& out, const Keep* keep = nullptr, bool drop = false);
  Result<void> parse_array(Value& out, bool drop);
  Result<void> parse_object(Value& out, const Keep* keep, bool drop);
  Result<void> parse_member(Value& out, const Keep::Member& kept);
  Result<void> parse_scalar(Value& out);
  // The first character of an array's next element, past its comma, or ']' at the array's end.
  Result<int> next_element(bool first);
  Result<void> parse_escape(std::string& out);
  Result<void> parse_unicode_escape(std::string& out);
  Result<uint16_t> decode_hex_escape();
  Result<Number> parse_float_tail(bool positive, uint64_t significand, bool long_integer);
  Result<void> skip_string();
  Result<void> skip_number();
  std::unexpected<Error> fail_at(std::string_view message) const {
    return std::unexpected<Error>(error(message));
  }

  Source src_;
  const unsigned char* chunk_ = nullptr;  // where the current chunk began
  const unsigned char* cur_ = nullptr;    // the next byte not yet consumed
  const unsigned char* end_ = nullptr;
  bool peeked_ = false;     // *cur_ is under look-ahead (counted)
  uint64_t base_line_ = 1;  // position at chunk_
  uint64_t base_col_ = 0;
  mutable const unsigned char* mark_ = nullptr;  // the last position asked for, and where
  mutable Position mark_pos_;
  int depth_ = 128;
  std::string scratch_;        // texts read as values
  std::string key_;            // object keys
  std::string num_;            // float texts
  std::string stack_;          // open brackets while skipping
  std::vector<Array> arrays_;  // elements being gathered, one buffer per nesting level
  uint64_t values_left_ = UINT64_MAX;
  std::string values_over_;
};

// Whole documents: one value, then only whitespace.
Result<Value> parse(std::string_view text);
Result<Value> parse_file(const std::string& path);

}  // namespace kv::json

#include "json/reader_impl.h"
