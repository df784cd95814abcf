// Template definitions of the JSON pull reader (included by reader.h).
#pragma once

#include <charconv>
#include <cstring>
#include <iterator>
#include <limits>
#include <string>
#include <system_error>

#include "core/text.h"
#include "json/describe.h"
#include "json/plain_run.h"
#include "json/reader.h"

namespace kv::json {

namespace detail {
// Bytes that end a plain run inside a text: the quote, the backslash and the control characters.
inline constexpr auto kStringStop = [] {
  // Indexed by a byte value from 0 to 255, so callers rule out -1 before looking up. Bytes from
  // 0x80 up do not stop a run; whether they form valid UTF-8 is settled separately.
  struct Table {
    bool stop[256];
  } t{};
  for (int c = 0; c < 0x20; ++c) t.stop[c] = true;
  t.stop['"'] = true;
  t.stop['\\'] = true;
  return t;
}();

// An integer without fraction or exponent, from its sign and digits. "-0" and integers below
// the signed range are floats.
inline Number integer_number(bool positive, uint64_t sig) {
  // For a negative number, sig is the magnitude. With sig = 5, 0 - sig wraps around in unsigned
  // arithmetic and the cast gives -5; with sig = 2^63 it gives the lowest int64_t, which is why
  // that magnitude still counts as an integer and 2^63 + 1 becomes a float.
  Number n;
  if (positive) {
    n.kind = Number::Kind::UInt;
    n.u = sig;
  } else if (sig == 0 || sig > (uint64_t{1} << 63)) {
    n.kind = Number::Kind::Float;
    n.f = -static_cast<double>(sig);
  } else {
    n.kind = Number::Kind::Int;
    n.i = static_cast<int64_t>(0 - sig);
  }
  return n;
}

inline std::string with_position(std::string_view message, Position p) {
  std::string s;
  s.reserve(message.size() + 32);
  s.append(message);
  s += " at line ";
  s += std::to_string(p.line);
  s += " column ";
  s += std::to_string(p.column);
  return s;
}
}  // namespace detail

// Runs when cur_ has reached end_. The line feeds of the finished chunk are counted before
// src_.chunk() is called, because that call may overwrite the memory they lie in. At the end of
// input the chunk is made empty, so a further call adds nothing to the base position and the
// reported column stays where it was.
template <class Source> bool Reader<Source>::refill() {
  // Carry the position over the chunk that is done.
  for (const unsigned char* q = chunk_; q < end_;) {
    const void* nl = std::memchr(q, '\n', end_ - q);
    if (!nl) {
      base_col_ += end_ - q;
      break;
    }
    ++base_line_;
    base_col_ = 0;
    q = static_cast<const unsigned char*>(nl) + 1;
  }
  mark_ = nullptr;  // a new chunk may reuse the old one's memory
  std::string_view c = src_.chunk();
  if (c.empty()) {
    chunk_ = cur_ = end_;
    return false;
  }
  chunk_ = cur_ = reinterpret_cast<const unsigned char*>(c.data());
  end_ = cur_ + c.size();
  return true;
}

template <class Source> Position Reader<Source>::position() const {
  const unsigned char* upto = cur_ + (peeked_ ? 1 : 0);
  // Count from the last position asked for when it lies in this chunk, so that asking after
  // every record of a large buffer stays linear.
  Position p{base_line_, base_col_};
  const unsigned char* q = chunk_;
  if (mark_ && mark_ >= chunk_ && mark_ <= upto) {
    p = mark_pos_;
    q = mark_;
  }
  while (q < upto) {
    const void* nl = std::memchr(q, '\n', upto - q);
    if (!nl) {
      p.column += upto - q;
      break;
    }
    ++p.line;
    p.column = 0;
    q = static_cast<const unsigned char*>(nl) + 1;
  }
  // The mark holds for this chunk alone, so refill() and restart() must clear it whenever chunk_
  // changes.
  mark_ = upto;
  mark_pos_ = p;
  return p;
}

template <class Source>
Result<void> Reader<Source>::restart(uint64_t offset, Position before, int depth) {
  // Seeking comes first, so a failed seek leaves the reader's own state as it was. Afterwards the
  // chunk is empty, which makes the next peek() fetch bytes from the new offset. The budget of
  // values is not reset here and goes on counting across restarts.
  KV_CHECK(src_.seek(offset));
  chunk_ = cur_ = end_ = nullptr;
  peeked_ = false;
  base_line_ = before.line;
  base_col_ = before.column;
  mark_ = nullptr;
  depth_ = depth;
  return {};
}

template <class Source> Error Reader<Source>::error(std::string_view message) const {
  // A failed read looks like the end of input to the parsing code, which then raises some "EOF
  // while parsing" message. Checking the source first replaces that message with the real cause.
  if (const Error* f = src_.failure()) return *f;
  return Error(detail::with_position(message, position()));
}

template <class Source> Result<void> Reader<Source>::enter() {
  // From a budget of 128, the 127th nested bracket brings depth_ to 1 and is accepted; the 128th
  // would bring it to 0 and is refused. The unit is put back on refusal, since no leave() will
  // follow.
  if (--depth_ == 0) {
    ++depth_;
    return fail_at(syntax::kRecursionLimit);
  }
  return {};
}

// ---- numbers ----

template <class Source> Result<Number> Reader<Source>::parse_number() {
  // Fast path: an integer of at most 19 digits (no overflow possible) that ends inside the
  // current chunk. It leaves the reader exactly as the byte-wise path does: the byte after the
  // number under look-ahead.
  if (peek() >= 0) {
    const unsigned char* p = cur_ + (*cur_ == '-');
    const unsigned char* q = p;
    // Nineteen digits reach at most 9999999999999999999, which is below 2^64, so the loop needs no
    // overflow check. A twentieth digit stops it and is left to the byte-wise path.
    const unsigned char* stop = end_ - p > 19 ? p + 19 : end_;
    uint64_t sig = 0;
    while (q < stop && static_cast<unsigned>(*q - '0') < 10) sig = sig * 10 + (*q++ - '0');
    // A run that touches end_ may go on in the next chunk, so it is not decided here. An empty run
    // and a leading zero such as "01" also fall through, and since cur_ has not moved, the
    // byte-wise path starts again from the sign and raises the error at its proper position.
    if (q < end_ && q > p && !(*p == '0' && q - p > 1)) {
      unsigned char t = *q;
      if (static_cast<unsigned>(t - '0') >= 10 && t != '.' && t != 'e' && t != 'E') {
        Number n = detail::integer_number(p == cur_, sig);
        cur_ = q;
        peeked_ = true;
        return n;
      }
    }
  }
  bool positive = true;
  if (peek() == '-') {
    bump();
    positive = false;
  }
  int c = next();
  if (c < 0) return fail_at(syntax::kEofValue);
  uint64_t sig = 0;
  if (c == '0') {
    int p = peek();
    if (p >= '0' && p <= '9') return fail_at(syntax::kInvalidNumber);
  } else if (c >= '1' && c <= '9') {
    sig = static_cast<uint64_t>(c - '0');
    constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
    for (;;) {
      int p = peek();
      if (p < '0' || p > '9') break;
      auto d = static_cast<uint64_t>(p - '0');
      // kMax is 18446744073709551615, so once sig is 1844674407370955161 a digit up to 5 still
      // fits and a 6 does not. The digit that does not fit stays under look-ahead, and
      // parse_float_tail() collects it with the rest.
      if (sig >= kMax / 10 && (sig > kMax / 10 || d > kMax % 10))
        return parse_float_tail(positive, sig, true);
      bump();
      sig = sig * 10 + d;
    }
  } else {
    return fail_at(syntax::kInvalidNumber);
  }
  int p = peek();
  if (p == '.' || p == 'e' || p == 'E') return parse_float_tail(positive, sig, false);
  return detail::integer_number(positive, sig);
}

// The rest of a number that is a float: the digits past the unsigned range (long_integer), a
// fraction, an exponent. The text is collected and converted with correct rounding.
template <class Source>
Result<Number> Reader<Source>::parse_float_tail(bool positive, uint64_t sig, bool long_integer) {
  // The digits already folded into sig are written out again, so that num_ holds the whole number
  // for one conversion at the end. Digits are appended as text rather than accumulated in a
  // double, which would round at each step.
  num_.clear();
  if (!positive) num_.push_back('-');
  {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, sig);
    num_.append(buf, r.ptr);
  }
  bool nonzero = sig != 0;
  // Decimal magnitude of the leading digit (10^mag <= |x| before the exponent), for telling an
  // overflow from an underflow when the conversion is out of range.
  int64_t mag = sig != 0 ? static_cast<int64_t>(num_.size() - (positive ? 0 : 1)) - 1 : 0;
  bool leading = sig == 0;  // still inside leading zeros
  if (long_integer) {
    for (;;) {
      int p = peek();
      if (p < '0' || p > '9') break;
      bump();
      num_.push_back(static_cast<char>(p));
      ++mag;
    }
  }
  int p = peek();
  if (p == '.') {
    bump();
    num_.push_back('.');
    bool digit = false;
    for (;;) {
      p = peek();
      if (p < '0' || p > '9') break;
      bump();
      num_.push_back(static_cast<char>(p));
      digit = true;
      if (p != '0') nonzero = true;
      if (leading) {
        --mag;
        if (p != '0') leading = false;
      }
    }
    // A fraction needs at least one digit. "1." followed by another byte is an invalid number,
    // while "1." at the end of input is reported as a value cut short.
    if (!digit) return fail_at(p >= 0 ? syntax::kInvalidNumber : syntax::kEofValue);
    p = peek();
  }
  int64_t exp = 0;
  if (p == 'e' || p == 'E') {
    bump();
    num_.push_back('e');
    bool positive_exp = true;
    p = peek();
    if (p == '+' || p == '-') {
      bump();
      positive_exp = p == '+';
    }
    if (!positive_exp) num_.push_back('-');
    int c = next();
    if (c < 0) return fail_at(syntax::kEofValue);
    if (c < '0' || c > '9') return fail_at(syntax::kInvalidNumber);
    num_.push_back(static_cast<char>(c));
    exp = c - '0';
    constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
    for (;;) {
      p = peek();
      if (p < '0' || p > '9') break;
      bump();
      int d = p - '0';
      // The limit is 2147483647: after 214748364 a further digit of 8 or 9 no longer fits, and
      // after anything larger no digit does.
      if (exp >= kMax / 10 && (exp > kMax / 10 || d > kMax % 10)) {
        // An exponent beyond 32 bits: out of range unless the value is zero or tiny.
        if (nonzero && positive_exp) return fail_at(syntax::kNumberOutOfRange);
        // The remaining exponent digits are still consumed, so that the reader stops behind the
        // number as it does after any other. This covers "0e99999999999" and "1e-99999999999",
        // which both read as zero with the sign of the number.
        for (;;) {
          p = peek();
          if (p < '0' || p > '9') break;
          bump();
        }
        Number n;
        n.kind = Number::Kind::Float;
        n.f = positive ? 0.0 : -0.0;
        return n;
      }
      exp = exp * 10 + d;
      num_.push_back(static_cast<char>(p));
    }
    if (!positive_exp) exp = -exp;
  }
  Number n;
  n.kind = Number::Kind::Float;
  auto r = std::from_chars(num_.data(), num_.data() + num_.size(), n.f);
  // from_chars reports overflow and underflow with the same code and leaves n.f unchanged, so the
  // magnitude tells them apart. 1e400 gives 0 + 400, above zero, and is refused; 1e-400 gives -400
  // and becomes a zero that keeps the sign.
  if (r.ec == std::errc::result_out_of_range) {
    if (mag + exp > 0) return fail_at(syntax::kNumberOutOfRange);
    n.f = positive ? 0.0 : -0.0;
  }
  return n;
}

// ---- texts ----

template <class Source> Result<void> Reader<Source>::parse_string(std::string& out) {
  out.clear();
  bump();  // the opening quote
  unsigned char high = 0;
  for (;;) {
    const unsigned char* p = cur_;
    const unsigned char* e = end_;
    p = plain_run_end<false>(p, e, high);
    out.append(reinterpret_cast<const char*>(cur_), p - cur_);
    cur_ = p;
    peeked_ = false;
    int c = next();
    if (c < 0) return fail_at(syntax::kEofString);
    if (!detail::kStringStop.stop[c]) {
      // A run continues across a chunk boundary.
      high |= static_cast<unsigned char>(c);
      out.push_back(static_cast<char>(c));
      continue;
    }
    if (c == '"') {
      // Validation waits for the closing quote because a sequence may be split between runs or
      // chunks. It is skipped when no raw byte had its high bit set: what escapes add is well
      // formed, since parse_unicode_escape() refuses unpaired surrogates. The error position is
      // therefore that of the closing quote.
      if ((high & 0x80) && !utf8_valid(out)) return fail_at(syntax::kInvalidCodePoint);
      return {};
    }
    if (c == '\\') {
      KV_CHECK(parse_escape(out));
      continue;
    }
    return fail_at(syntax::kControlCharacter);
  }
}

template <class Source>
template <class Handle>
Result<void> Reader<Source>::parse_string_pieces(size_t size, Handle&& handle) {
  std::string piece;
  piece.reserve(size + 8);
  bool valid = true;
  // Hands on what lies before the last sequence start near the end; pieces so cut are valid
  // exactly when the whole text is.
  auto hand_on = [&](bool last) -> Result<void> {
    // Looks back over at most four bytes, the longest UTF-8 sequence, for one that is not a
    // continuation byte. The sequence starting there is held back even if it is complete, so a
    // piece ending in "é" keeps both its bytes for the next piece, and one ending in a plain
    // letter keeps that letter.
    size_t cut = piece.size();
    if (!last)
      for (size_t k = 1; k <= 4 && k <= piece.size(); ++k)
        if ((static_cast<unsigned char>(piece[piece.size() - k]) & 0xC0) != 0x80) {
          cut = piece.size() - k;
          break;
        }
    std::string_view done(piece.data(), cut);
    if (valid && !utf8_valid(done)) valid = false;
    KV_CHECK(handle(done));
    piece.erase(0, cut);
    return {};
  };
  bump();  // the opening quote
  for (;;) {
    const unsigned char* p = cur_;
    const unsigned char* e = end_;
    // Caps what one run may append. A memory source hands over all its bytes as one chunk, so
    // without the cap a long text would be copied into `piece` in full.
    if (static_cast<size_t>(e - p) > size) e = p + size;
    unsigned char high = 0;  // the pieces are checked whole when handed on
    p = plain_run_end<false>(p, e, high);
    piece.append(reinterpret_cast<const char*>(cur_), p - cur_);
    cur_ = p;
    peeked_ = false;
    if (piece.size() >= size) KV_CHECK(hand_on(false));
    // Peeking leaves an ordinary byte unconsumed, so that after `continue` the next run picks it
    // up. This happens when the run ended at the cap or at the end of a chunk.
    int c = peek();
    if (c < 0) return fail_at(syntax::kEofString);
    if (!detail::kStringStop.stop[c]) continue;
    bump();
    if (c == '"') {
      KV_CHECK(hand_on(true));
      if (!valid) return fail_at(syntax::kInvalidCodePoint);
      return {};
    }
    if (c == '\\') {
      KV_CHECK(parse_escape(piece));
      continue;
    }
    return fail_at(syntax::kControlCharacter);
  }
}

// Called with the backslash already consumed. It appends to `out` and never clears it, so both
// text readers can use it in the middle of a text.
template <class Source> Result<void> Reader<Source>::parse_escape(std::string& out) {
  int c = next();
  switch (c) {
    case -1: return fail_at(syntax::kEofString);
    case '"': out.push_back('"'); break;
    case '\\': out.push_back('\\'); break;
    case '/': out.push_back('/'); break;
    case 'b': out.push_back('\b'); break;
    case 'f': out.push_back('\f'); break;
    case 'n': out.push_back('\n'); break;
    case 'r': out.push_back('\r'); break;
    case 't': out.push_back('\t'); break;
    case 'u': return parse_unicode_escape(out);
    default: return fail_at(syntax::kInvalidEscape);
  }
  return {};
}

template <class Source> Result<uint16_t> Reader<Source>::decode_hex_escape() {
  int d[4];
  // All four characters are read before one is judged. Input that ends inside the escape is thus
  // reported as an unfinished text even if an earlier character was no hex digit, and a bad digit
  // is reported at the position of the fourth character.
  for (int& x : d) {
    x = next();
    if (x < 0) return fail_at(syntax::kEofString);
  }
  unsigned v = 0;
  for (int x : d) {
    int h = hex_digit(x);
    if (h < 0) return fail_at(syntax::kInvalidEscape);
    v = v * 16 + static_cast<unsigned>(h);
  }
  return static_cast<uint16_t>(v);
}

template <class Source> Result<void> Reader<Source>::parse_unicode_escape(std::string& out) {
  uint16_t n = KV_TRY(decode_hex_escape());
  // A trailing surrogate cannot come first. Refusing it here, and an unpaired leading one below,
  // keeps surrogate code points out of the decoded text.
  if (n >= 0xDC00 && n <= 0xDFFF) return fail_at(syntax::kLoneSurrogate);
  if (n < 0xD800 || n > 0xDBFF) {
    append_utf8(out, n);
    return {};
  }
  // A leading surrogate must be followed by an escaped trailing one.
  int c = peek();
  if (c < 0) return fail_at(syntax::kEofString);
  bump();
  if (c != '\\') return fail_at(syntax::kEndOfHexEscape);
  c = peek();
  if (c < 0) return fail_at(syntax::kEofString);
  bump();
  if (c != 'u') return fail_at(syntax::kEndOfHexEscape);
  uint16_t n2 = KV_TRY(decode_hex_escape());
  if (n2 < 0xDC00 || n2 > 0xDFFF) return fail_at(syntax::kLoneSurrogate);
  append_utf8(out, ((static_cast<uint32_t>(n - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000);
  return {};
}

// The first letter is consumed unchecked, since the caller chose the word by it. The byte after
// the word is not examined either: in "nullx" the word is accepted and the 'x' is refused by
// whatever reads on.
template <class Source> Result<void> Reader<Source>::parse_ident(std::string_view word) {
  bump();
  for (char w : word.substr(1)) {
    int c = next();
    if (c < 0) return fail_at(syntax::kEofValue);
    if (c != static_cast<unsigned char>(w)) return fail_at(syntax::kExpectedIdent);
  }
  return {};
}

// ---- skipping ----

// A text read through: escapes and control characters are checked, the UTF-8 is not.
template <class Source> Result<void> Reader<Source>::skip_string() {
  for (;;) {
    const unsigned char* p = cur_;
    const unsigned char* e = end_;
    unsigned char high = 0;  // a text read through is not checked for UTF-8
    p = plain_run_end<false>(p, e, high);
    cur_ = p;
    peeked_ = false;
    int c = next();
    if (c < 0) return fail_at(syntax::kEofString);
    if (!detail::kStringStop.stop[c]) continue;
    if (c == '"') return {};
    if (c != '\\') return fail_at(syntax::kControlCharacter);
    c = next();
    switch (c) {
      case -1: return fail_at(syntax::kEofString);
      case '"':
      case '\\':
      case '/':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't': break;
      case 'u': KV_CHECK(decode_hex_escape()); break;
      default: return fail_at(syntax::kInvalidEscape);
    }
  }
}

// A number read through: its syntax is checked, its range is not.
template <class Source> Result<void> Reader<Source>::skip_number() {
  auto digit = [](int c) { return c >= '0' && c <= '9'; };
  int c = peek();
  // bump() must not run at the end of input, as it would carry cur_ past end_.
  if (c >= 0) bump();
  if (c == '0') {
    if (digit(peek())) return fail_at(syntax::kInvalidNumber);
  } else if (c >= '1' && c <= '9') {
    while (digit(peek())) bump();
  } else {
    return fail_at(syntax::kInvalidNumber);
  }
  c = peek();
  if (c == '.') {
    bump();
    bool any = false;
    while (digit(peek())) {
      bump();
      any = true;
    }
    if (!any) return fail_at(syntax::kInvalidNumber);
    c = peek();
  }
  if (c == 'e' || c == 'E') {
    bump();
    c = peek();
    if (c == '+' || c == '-') bump();
    c = peek();
    if (c >= 0) bump();
    if (!digit(c)) return fail_at(syntax::kInvalidNumber);
    while (digit(peek())) bump();
  }
  return {};
}

// Each turn of the outer loop reads one scalar or opening bracket, then closes brackets until
// another value is due. For [1,{"a":2}] the '[' goes onto the stack when the '{' opens, is taken
// back at the '}', and the final ']' finds the stack empty and ends the skip. Memory grows by one
// byte per open level.
template <class Source> Result<void> Reader<Source>::skip_value() {
  stack_.clear();
  char enclosing = 0;  // the innermost open bracket, kept out of the stack
  for (;;) {
    int c = peek_ws();
    if (c < 0) return fail_at(syntax::kEofValue);
    char frame = 0;
    switch (c) {
      case 'n': KV_CHECK(parse_ident("null")); break;
      case 't': KV_CHECK(parse_ident("true")); break;
      case 'f': KV_CHECK(parse_ident("false")); break;
      case '-':
        bump();
        KV_CHECK(skip_number());
        break;
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9': KV_CHECK(skip_number()); break;
      case '"':
        bump();
        KV_CHECK(skip_string());
        break;
      case '[':
      case '{':
        if (enclosing) stack_.push_back(enclosing);
        enclosing = 0;
        bump();
        frame = static_cast<char>(c);
        break;
      default: return fail_at(syntax::kExpectedValue);
    }
    // False right after an opening bracket, when a closing bracket or a first element may follow
    // but no comma. In "[,1]" the comma then reaches the value switch and is refused as "expected
    // value".
    bool accept_comma;
    if (frame) {
      accept_comma = false;
    } else if (enclosing) {
      frame = enclosing;
      enclosing = 0;
      accept_comma = true;
    } else if (!stack_.empty()) {
      frame = stack_.back();
      stack_.pop_back();
      accept_comma = true;
    } else {
      return {};
    }
    // Close brackets until a comma or the next element.
    for (;;) {
      c = peek_ws();
      if (c == ',' && accept_comma) {
        // Leaving the loop here passes over the check for a closing bracket, so after a comma a
        // value or key must follow. "[1,]" therefore fails with the error for a missing value, not
        // the trailing comma error that next_element() gives.
        bump();
        break;
      }
      if ((c == ']' && frame == '[') || (c == '}' && frame == '{')) {
        bump();
        if (stack_.empty()) return {};
        frame = stack_.back();
        stack_.pop_back();
        accept_comma = true;
        continue;
      }
      if (c < 0) return fail_at(frame == '[' ? syntax::kEofList : syntax::kEofObject);
      if (accept_comma)
        return fail_at(frame == '[' ? syntax::kExpectedListCommaOrEnd
                                    : syntax::kExpectedObjectCommaOrEnd);
      break;
    }
    if (frame == '{') {
      c = peek_ws();
      if (c < 0) return fail_at(syntax::kEofObject);
      if (c != '"') return fail_at(syntax::kKeyMustBeString);
      bump();
      KV_CHECK(skip_string());
      c = peek_ws();
      if (c < 0) return fail_at(syntax::kEofObject);
      if (c != ':') return fail_at(syntax::kExpectedColon);
      bump();
    }
    if (enclosing) stack_.push_back(enclosing);
    enclosing = frame;
  }
}

// ---- wrong kinds ----

template <class Source> Error Reader<Source>::peek_invalid_type(std::string_view expected) {
  std::string found;
  switch (peek()) {
    case 'n':
      if (auto r = parse_ident("null"); !r) return std::move(r).error();
      found = "null";
      break;
    case 't':
      if (auto r = parse_ident("true"); !r) return std::move(r).error();
      found = describe_bool(true);
      break;
    case 'f':
      if (auto r = parse_ident("false"); !r) return std::move(r).error();
      found = describe_bool(false);
      break;
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9': {
      auto n = parse_number();
      if (!n) return std::move(n).error();
      found = describe(*n);
      break;
    }
    case '"':
      if (auto r = parse_string(scratch_); !r) return std::move(r).error();
      found = describe_string(scratch_);
      break;
    case '[': found = "sequence"; break;
    case '{': found = "map"; break;
    default: return error(syntax::kExpectedValue);
  }
  return error(invalid_type(found, expected));
}

// ---- value trees ----

template <class Source> Result<Value> Reader<Source>::parse_value() {
  Value v;
  KV_CHECK(parse_into(v));
  return v;
}

template <class Source> Result<Value> Reader<Source>::parse_value(const Keep& keep) {
  Value v;
  KV_CHECK(parse_into(v, &keep));
  return v;
}

// The common step of all tree reading. Arrays and objects come back here for their elements, with
// depth_ bounding the recursion. `keep` is passed on to parse_object() alone, so an array is kept
// whole, including the objects inside it.
template <class Source>
Result<void> Reader<Source>::parse_into(Value& out, const Keep* keep, bool drop) {
  // Taken before any byte is looked at, so nothing is built once the budget is spent, and a spent
  // budget is reported ahead of a syntax error in the value.
  if (!drop) KV_CHECK(take_value());
  int c = peek_ws();
  switch (c) {
    case -1: return fail_at(syntax::kEofValue);
    case 'n':
      KV_CHECK(parse_ident("null"));
      if (!drop) out = Value();
      return {};
    case 't':
      KV_CHECK(parse_ident("true"));
      if (!drop) out = Value(true);
      return {};
    case 'f':
      KV_CHECK(parse_ident("false"));
      if (!drop) out = Value(false);
      return {};
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9': {
      Number n = KV_TRY(parse_number());
      if (drop) return {};
      switch (n.kind) {
        case Number::Kind::UInt: out = Value(n.u); break;
        case Number::Kind::Int: out = Value(n.i); break;
        case Number::Kind::Float: out = Value(n.f); break;
      }
      return {};
    }
    case '"':
      KV_CHECK(parse_string(scratch_));
      // The copy is deliberate: scratch_ keeps its capacity for the next text. It may be shared by
      // all levels because no nested read happens between filling and copying it.
      if (!drop) out = Value(std::string(scratch_));
      return {};
    case '[': return parse_array(out, drop);
    case '{': return parse_object(out, keep, drop);
    default: return fail_at(syntax::kExpectedValue);
  }
}

// Leaves the returned character under look-ahead, so the caller consumes the ']' itself. Input
// that ends before a comma is an unfinished list; after the comma an element is due, so it is an
// unfinished value.
template <class Source> Result<int> Reader<Source>::next_element(bool first) {
  int c = peek_ws();
  if (c == ']') return c;
  if (c < 0) return fail_at(syntax::kEofList);
  if (!first) {
    if (c != ',') return fail_at(syntax::kExpectedListCommaOrEnd);
    bump();
    c = peek_ws();
    if (c == ']') return fail_at(syntax::kTrailingComma);
    if (c < 0) return fail_at(syntax::kEofValue);
  }
  return c;
}

template <class Source> Result<void> Reader<Source>::parse_array(Value& out, bool drop) {
  KV_CHECK(enter());
  bump();
  // Elements gather in a buffer kept per nesting level, so the array is allocated once at its
  // final size instead of growing.
  const size_t level = static_cast<size_t>(128 - depth_);
  // Sized once for every level: nested calls must not move the buffers of outer levels.
  if (!drop && arrays_.empty()) arrays_.resize(129);
  Array* a = drop ? nullptr : &arrays_[level];
  // A read that failed earlier may have left elements in this buffer.
  if (a) a->clear();
  Value dropped;
  for (bool first = true;; first = false) {
    const int c = KV_TRY(next_element(first));
    if (c == ']') break;
    if (!a) {
      KV_CHECK(parse_into(dropped, nullptr, true));
      continue;
    }
    a->emplace_back();
    // The reference to the last element stays good during the nested read, because deeper arrays
    // gather in other buffers and this one does not grow until the read returns.
    KV_CHECK(parse_into(a->back()));
  }
  bump();
  leave();
  if (!a) return {};
  out = Value(Array(std::make_move_iterator(a->begin()), std::make_move_iterator(a->end())));
  a->clear();
  return {};
}

template <class Source>
Result<void> Reader<Source>::parse_object(Value& out, const Keep* keep, bool drop) {
  KV_CHECK(enter());
  bump();
  Object o;
  Value dropped;
  for (bool first = true;; first = false) {
    int c = peek_ws();
    if (c == '}') break;
    if (c < 0) return fail_at(syntax::kEofObject);
    if (!first) {
      if (c != ',') return fail_at(syntax::kExpectedObjectCommaOrEnd);
      bump();
      c = peek_ws();
    }
    if (c != '"') {
      // At this point '}' or the end of input can only follow a comma, since both were handled
      // above for the other cases.
      if (c == '}') return fail_at(syntax::kTrailingComma);
      if (c < 0) return fail_at(syntax::kEofValue);
      return fail_at(syntax::kKeyMustBeString);
    }
    // key_ is shared by all levels, and a nested object overwrites it. It must be looked up and
    // copied into the map before the member's value is read, and not used after that.
    KV_CHECK(parse_string(key_));
    c = peek_ws();
    if (c != ':') return fail_at(c < 0 ? syntax::kEofObject : syntax::kExpectedColon);
    bump();
    const Keep::Member* kept = keep && !drop ? keep->find(key_) : nullptr;
    if (drop || (keep && !kept)) {
      KV_CHECK(parse_into(dropped, nullptr, true));
      continue;
    }
    // A repeated key keeps its last value.
    auto it = o.lower_bound(key_);
    if (it == o.end() || it->first != key_) it = o.emplace_hint(it, key_, Value());
    else it->second = Value();
    if (kept && kept->as != Keep::As::Tree) KV_CHECK(parse_member(it->second, *kept));
    else KV_CHECK(parse_into(it->second, kept ? kept->keep : nullptr));
  }
  bump();
  leave();
  if (!drop) out = Value(std::move(o));
  return {};
}

template <class Source> Result<void> Reader<Source>::parse_scalar(Value& out) {
  const int c = peek_ws();
  if (c != '[' && c != '{') return parse_into(out);
  // The contents go through every check of a whole read but draw nothing from the budget of
  // values; the empty array or object standing in for them counts as one.
  KV_CHECK(drop_value());
  KV_CHECK(take_value());
  out = c == '[' ? Value::array() : Value::object();
  return {};
}

template <class Source>
Result<void> Reader<Source>::parse_member(Value& out, const Keep::Member& kept) {
  if (kept.as == Keep::As::Scalar || peek_ws() != '[') return parse_scalar(out);
  // Counts the array itself, before enter(), in the same order as parse_into() does it, so the
  // same limit is reported first.
  KV_CHECK(take_value());
  KV_CHECK(enter());
  bump();
  Array texts;
  bool other = false;  // the first element that is no text is kept; nothing after it
  for (bool first = true;; first = false) {
    const int c = KV_TRY(next_element(first));
    if (c == ']') break;
    // With `texts` = 2, ["a","b","c",4,"d"] keeps "a" and "b", drops "c" because two texts are
    // held, keeps 4 as the first element that is no text, and drops "d". What is dropped is still
    // checked in full.
    if (other || (c == '"' && texts.size() >= kept.texts)) {
      KV_CHECK(drop_value());
      continue;
    }
    other = c != '"';
    texts.emplace_back();
    KV_CHECK(parse_scalar(texts.back()));
  }
  bump();
  leave();
  out = Value(std::move(texts));
  return {};
}

template <class Source> Result<void> Reader<Source>::end() {
  int c = peek_ws();
  // Looked at after peek_ws(), because a read failure shows itself only when more bytes are asked
  // for. Without this check, input cut off by a failed read right behind the value would pass as a
  // complete document.
  if (const Error* f = src_.failure()) return std::unexpected<Error>(*f);
  if (c >= 0) return fail_at(syntax::kTrailingCharacters);
  return {};
}

}  // namespace kv::json
