/*
 * Turns script source into a list of tokens, each with the position where it starts. lex first
 * checks that the text is valid UTF-8, then Lexer::run alternates between skipping blanks and
 * comments and reading one token, until the text ends. next looks at the first character and hands
 * over to word, number or string, or matches a symbol itself. All of them share the byte offset i_
 * and the line and column in pos_, which must move together through the advance functions. The
 * first error stops the run, and no tokens are returned.
 */
#include "script/lexer.h"

#include <fmt/format.h>
#include <charconv>
#include <cmath>

#include "core/text.h"

namespace kv::script {

// Appends the position to a message, as in "unterminated string at 3:7".
std::string at(std::string_view message, Pos pos) {
  return fmt::format("{} at {}:{}", message, pos.line, pos.column);
}

namespace {

struct Keyword {
  std::string_view word;
  Tok tok;
};
// word compares complete words against this list, so "letter" is an identifier and not "let" with
// something after it.
constexpr Keyword kKeywords[] = {
    {"let", Tok::Let},           {"const", Tok::Const},   {"if", Tok::If},
    {"else", Tok::Else},         {"while", Tok::While},   {"loop", Tok::Loop},
    {"for", Tok::For},           {"in", Tok::In},         {"break", Tok::Break},
    {"continue", Tok::Continue}, {"return", Tok::Return}, {"fn", Tok::Fn},
    {"true", Tok::True},         {"false", Tok::False},
};

// Words the language reserves for what event scripts do not have: naming them is an error rather
// than an unknown variable, so the message says what is missing.
constexpr std::string_view kDisabled[] = {"eval", "import"};
// Case matters here: "Fn" is refused while "fn" is a keyword.
constexpr std::string_view kUnsupported[] = {
    "switch",     "do",     "until", "try",   "catch", "throw", "export",    "as",
    "private",    "global", "this",  "Fn",    "call",  "curry", "is_shared", "is_def_fn",
    "is_def_var", "static", "var",   "yield", "async", "await", "goto",      "match"};

// Only ASCII letters and '_' can start a name. A letter such as "é" therefore ends up in the
// unexpected character message of next.
bool ident_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool ident_char(char c) { return ident_start(c) || (c >= '0' && c <= '9'); }

class Lexer {
 public:
  explicit Lexer(std::string_view s) : s_(s) {}

  Result<std::vector<Token>> run() {
    std::vector<Token> out;
    for (;;) {
      KV_CHECK(skip_space());
      Token t;
      t.pos = pos_;
      // At the end of the text a token that carries just the position is added, so the list is
      // never empty and later errors about a missing token have a place to point to.
      if (i_ >= s_.size()) {
        out.push_back(std::move(t));
        return out;
      }
      KV_CHECK(next(t));
      out.push_back(std::move(t));
    }
  }

 private:
  // Gives '\0' past the end, which lets callers look ahead without a bounds check. A NUL byte in
  // the text looks the same, so loops that must know the real end compare i_ with the size.
  char peek(size_t k = 0) const { return i_ + k < s_.size() ? s_[i_ + k] : '\0'; }
  // Moves byte by byte and stops at the end of the text. A line feed starts a new line at column
  // 1; the two bytes of "é" advance the column by one.
  void advance(size_t n = 1) {
    for (size_t k = 0; k < n && i_ < s_.size(); ++k) {
      if (s_[i_] == '\n') {
        ++pos_.line;
        pos_.column = 1;
      } else if ((static_cast<unsigned char>(s_[i_]) & 0xC0) != 0x80) {
        ++pos_.column;  // columns count characters, not continuation bytes
      }
      ++i_;
    }
  }
  // Over bytes known to be ASCII and not a line break: one column each.
  void advance_ascii(size_t n) {
    // There is no bounds check here: the caller must already have seen that n bytes remain.
    i_ += n;
    pos_.column += static_cast<uint32_t>(n);
  }
  std::unexpected<Error> error(std::string_view msg, Pos p) { return fail(at(msg, p)); }

  Result<void> skip_space() {
    for (;;) {
      char c = peek();
      if (c == ' ' || c == '\t' || c == '\r') {
        advance_ascii(1);
      } else if (c == '\n') {
        // A line feed must go through advance, because advance_ascii would leave the line number
        // unchanged.
        advance();
      } else if (c == '/' && peek(1) == '/') {
        while (i_ < s_.size() && peek() != '\n') advance();
      } else if (c == '/' && peek(1) == '*') {
        // Remembers the opening, so an unterminated comment is reported where it began and not at
        // the end of the text.
        Pos start = pos_;
        advance(2);
        size_t depth = 1;
        while (depth > 0) {
          if (i_ >= s_.size()) return error("unterminated block comment", start);
          if (peek() == '/' && peek(1) == '*') {
            ++depth;
            advance(2);
          } else if (peek() == '*' && peek(1) == '/') {
            --depth;
            advance(2);
          } else {
            advance();
          }
        }
      } else {
        return {};
      }
    }
  }

  // Relies on skip_space having run: comments are gone by now, so a '/' here can only be a
  // division sign. t.pos is already set and is used for the errors.
  Result<void> next(Token& t) {
    char c = peek();
    if (ident_start(c)) return word(t);
    if (c >= '0' && c <= '9') return number(t);
    if (c == '"') return string(t);
    std::string_view rest = s_.substr(i_);
    // End stands for "no symbol matched" until a case sets it, and n is the number of bytes the
    // symbol takes.
    Tok tok = Tok::End;
    size_t n = 1;
    const char c1 = peek(1), c2 = peek(2);
    // Symbols of the full language that event scripts do not have are named in the error.
    std::string_view refused;
    switch (c) {
      case '(': tok = Tok::LParen; break;
      case ')': tok = Tok::RParen; break;
      case '[': tok = Tok::LBracket; break;
      case ']': tok = Tok::RBracket; break;
      case '{': tok = Tok::LBrace; break;
      case '}': tok = Tok::RBrace; break;
      case ',': tok = Tok::Comma; break;
      case ';': tok = Tok::Semicolon; break;
      case '#':
        if (c1 == '{') tok = Tok::MapOpen, n = 2;
        else refused = "#";
        break;
      case ':':
        if (c1 == ':') refused = "::";
        else tok = Tok::Colon;
        break;
      case '.':
        // Longer forms are tested first. Were ".." tested before "..=", the '=' would be left over
        // as a token of its own.
        if (c1 == '.' && c2 == '.') refused = "...";
        else if (c1 == '.' && c2 == '=') tok = Tok::RangeIncl, n = 3;
        else if (c1 == '.') tok = Tok::Range, n = 2;
        else tok = Tok::Dot;
        break;
      // The comma expression sets n to 2 and then yields the token, so "+=" is consumed whole; the
      // plain form keeps n at 1. The other operators follow the same pattern.
      case '+': tok = c1 == '=' ? (n = 2, Tok::PlusEq) : Tok::Plus; break;
      case '-':
        if (c1 == '>') refused = "->";
        else tok = c1 == '=' ? (n = 2, Tok::MinusEq) : Tok::Minus;
        break;
      case '*':
        if (c1 == '*') refused = "**";
        else tok = c1 == '=' ? (n = 2, Tok::StarEq) : Tok::Star;
        break;
      case '/': tok = c1 == '=' ? (n = 2, Tok::SlashEq) : Tok::Slash; break;
      case '%': tok = c1 == '=' ? (n = 2, Tok::PercentEq) : Tok::Percent; break;
      case '^': tok = c1 == '=' ? (n = 2, Tok::CaretEq) : Tok::Caret; break;
      case '&':
        if (c1 == '&') tok = Tok::AndAnd, n = 2;
        else tok = c1 == '=' ? (n = 2, Tok::AmpEq) : Tok::Amp;
        break;
      case '|':
        if (c1 == '|') tok = Tok::OrOr, n = 2;
        else tok = c1 == '=' ? (n = 2, Tok::PipeEq) : Tok::Pipe;
        break;
      case '!': tok = c1 == '=' ? (n = 2, Tok::Ne) : Tok::Bang; break;
      case '=':
        if (c1 == '>') refused = "=>";
        else tok = c1 == '=' ? (n = 2, Tok::Eq) : Tok::Assign;
        break;
      case '<':
        // "<<=" takes 3 bytes, "<<" and "<=" take 2, and "<" takes 1. Shifts are tested before
        // "<=" and "<" by looking at the second character.
        if (c1 == '<') tok = c2 == '=' ? (n = 3, Tok::ShlEq) : (n = 2, Tok::Shl);
        else tok = c1 == '=' ? (n = 2, Tok::Le) : Tok::Lt;
        break;
      case '>':
        if (c1 == '>') tok = c2 == '=' ? (n = 3, Tok::ShrEq) : (n = 2, Tok::Shr);
        else tok = c1 == '=' ? (n = 2, Tok::Ge) : Tok::Gt;
        break;
      case '?': refused = c1 == '.' ? "?." : c1 == '[' ? "?[" : c1 == '?' ? "??" : "?"; break;
      case '\'': refused = "'"; break;
      case '`': refused = "`"; break;
      case '@': refused = "@"; break;
      case '$': refused = "$"; break;
      case '~': refused = "~"; break;
      default: break;
    }
    // Comes before the test of tok, because a refused symbol leaves tok at End and would otherwise
    // be reported as an unexpected character.
    if (!refused.empty()) return error(fmt::format("'{}' is not supported", refused), t.pos);
    if (tok != Tok::End) {
      t.kind = tok;
      advance_ascii(n);
      return {};
    }
    // Decodes a whole character so that the message shows "é" and not its first byte. Control
    // characters, DEL and U+FFFD are shown by number instead, such as U+0007.
    size_t i = 0;
    char32_t cp = decode_utf8(rest, i);
    std::string shown;
    if (cp >= 0x20 && cp != 0x7F && cp != 0xFFFD) append_utf8(shown, static_cast<uint32_t>(cp));
    else shown = fmt::format("U+{:04X}", static_cast<uint32_t>(cp));
    return error(fmt::format("unexpected character '{}'", shown), t.pos);
  }

  // Tries keywords first, then the reserved words, which are errors, and takes what is left as an
  // identifier. Only an identifier gets its text stored.
  Result<void> word(Token& t) {
    size_t start = i_;
    size_t end = i_;
    while (end < s_.size() && ident_char(s_[end])) ++end;
    advance_ascii(end - i_);
    std::string_view w = s_.substr(start, i_ - start);
    for (const Keyword& k : kKeywords) {
      if (k.word == w) {
        t.kind = k.tok;
        return {};
      }
    }
    for (std::string_view d : kDisabled) {
      if (d == w) return error(fmt::format("'{}' is disabled", w), t.pos);
    }
    for (std::string_view u : kUnsupported) {
      if (u == w) return error(fmt::format("'{}' is not supported", w), t.pos);
    }
    t.kind = Tok::Ident;
    t.text = std::string(w);
    return {};
  }

  Result<void> number(Token& t) {
    size_t start = i_;
    int base = 10;
    // Only lower-case prefixes count. "0X1F" is read as the decimal 0, and the X after it then
    // raises the invalid digit error.
    if (peek() == '0' && (peek(1) == 'x' || peek(1) == 'o' || peek(1) == 'b')) {
      base = peek(1) == 'x' ? 16 : peek(1) == 'o' ? 8 : 2;
      advance(2);
      std::string digits;
      // Runs over letters as well as digits, so "0b102" and "0x1G" are errors instead of a number
      // followed by another token. Underscores are dropped: 0xFF_FF is 65535.
      while (ident_char(peek())) {
        char c = peek();
        if (c != '_') {
          int d = hex_digit(c);
          if (d < 0 || d >= base) return error("invalid digit in integer literal", t.pos);
          digits += c;
        }
        advance();
      }
      // Reached by a bare "0x" and also by "0x_", where only separators follow the prefix.
      if (digits.empty()) return error("integer literal has no digits", t.pos);
      uint64_t v = 0;
      auto r = std::from_chars(digits.data(), digits.data() + digits.size(), v, base);
      // Prefixed literals stop at INT64_MAX. The extra value that decimal literals may have, with
      // int_overflow, is not offered here.
      if (r.ec != std::errc() || v > static_cast<uint64_t>(INT64_MAX))
        return error("integer literal too large", t.pos);
      t.kind = Tok::Int;
      t.int_value = static_cast<int64_t>(v);
      return {};
    }
    std::string text;
    // Collects a run of decimal digits into text without the underscores, so 1_000 becomes "1000",
    // a form from_chars can read.
    auto digits = [&] {
      while ((peek() >= '0' && peek() <= '9') || peek() == '_') {
        if (peek() != '_') text += peek();
        advance();
      }
    };
    digits();
    bool is_float = false;
    // "1.5" is a float; "1.max(2)" and "1..3" are an integer followed by '.' or '..'.
    if (peek() == '.' && peek(1) >= '0' && peek(1) <= '9') {
      is_float = true;
      text += '.';
      advance();
      digits();
    }
    if (peek() == 'e' || peek() == 'E') {
      // k is the offset of the first exponent digit: 1 in "1e5", 2 in "1e-3". Nothing is consumed
      // until a digit is seen there, so "1e" falls through to the check below and is refused.
      size_t k = 1;
      if (peek(1) == '+' || peek(1) == '-') k = 2;
      if (peek(k) >= '0' && peek(k) <= '9') {
        is_float = true;
        text += 'e';
        if (k == 2) text += peek(1);
        advance(k);
        digits();
      }
    }
    // A number must not run into a name: "12ab" is an error, not 12 followed by ab.
    if (ident_char(peek())) return error("invalid digit in number literal", t.pos);
    (void)start;
    if (is_float) {
      double f = 0;
      auto r = std::from_chars(text.data(), text.data() + text.size(), f);
      // An exponent too large for a double, as in 1e999, is refused rather than stored as
      // infinity.
      if (r.ec != std::errc() || !std::isfinite(f))
        return error("float literal out of range", t.pos);
      t.kind = Tok::Float;
      t.float_value = f;
      return {};
    }
    uint64_t v = 0;
    auto r = std::from_chars(text.data(), text.data() + text.size(), v);
    // One value above INT64_MAX is let through: 9223372036854775808, the digits of the lowest
    // integer. The minus sign is a separate token, so it cannot be taken into account here.
    if (r.ec != std::errc() || v > static_cast<uint64_t>(INT64_MAX) + 1)
      return error("integer literal too large", t.pos);
    t.kind = Tok::Int;
    if (v == static_cast<uint64_t>(INT64_MAX) + 1) {
      // The flag marks that int_value already holds INT64_MIN and not the positive number that was
      // written.
      t.int_overflow = true;
      t.int_value = INT64_MIN;
    } else {
      t.int_value = static_cast<int64_t>(v);
    }
    return {};
  }

  // Stores the text with its escapes resolved. Errors about a missing closing quote point to the
  // opening one through t.pos.
  Result<void> string(Token& t) {
    advance();  // opening quote
    std::string out;
    for (;;) {
      // The end is tested by offset, since peek gives '\0' there. A raw line break ends the string
      // with an error; a script has to write \n.
      if (i_ >= s_.size() || peek() == '\n') return error("unterminated string", t.pos);
      char c = peek();
      if (c == '"') {
        advance();
        break;
      }
      if (c != '\\') {
        // Copying single bytes is enough for multi-byte characters, because neither '"' nor '\\'
        // can occur inside a UTF-8 sequence.
        out += c;
        advance();
        continue;
      }
      // Kept before moving on, so errors in an escape point to its backslash and not to the start
      // of the string.
      Pos esc = pos_;
      advance();
      char e = peek();
      switch (e) {
        case '\\':
          out += '\\';
          advance();
          break;
        case '"':
          out += '"';
          advance();
          break;
        case 'n':
          out += '\n';
          advance();
          break;
        case 'r':
          out += '\r';
          advance();
          break;
        case 't':
          out += '\t';
          advance();
          break;
        case 'x':
        case 'u': {
          size_t n = e == 'x' ? 2 : 4;
          advance();
          uint32_t cp = 0;
          for (size_t k = 0; k < n; ++k) {
            int d = hex_digit(peek());
            if (d < 0) return error(fmt::format("invalid escape \\{} in string", e), esc);
            cp = cp * 16 + static_cast<uint32_t>(d);
            advance();
          }
          // Surrogates have no UTF-8 form. Pairs are not joined either, so a character above
          // U+FFFF has to be written directly in the string.
          if (cp >= 0xD800 && cp <= 0xDFFF)
            return error("invalid escape: a surrogate code point", esc);
          append_utf8(out, cp);
          break;
        }
        default: return error("invalid escape in string", esc);
      }
    }
    t.kind = Tok::String;
    t.text = std::move(out);
    return {};
  }

  // A view of the caller's text, which must outlive the Lexer. Tokens keep their own copies of
  // names and strings and do not depend on it.
  std::string_view s_;
  size_t i_ = 0;
  Pos pos_;
};

}  // namespace

// Validity is checked once for the whole text, so the lexer can copy bytes and count columns
// without meeting broken sequences.
Result<std::vector<Token>> lex(std::string_view source) {
  if (!utf8_valid(source)) return fail("script is not valid UTF-8");
  return Lexer(source).run();
}

}  // namespace kv::script
