// Tokens of a script source. The lexer is a loop over the bytes (no recursion); nested block
// comments are counted, not recursed into.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace kv::script {

struct Pos {
  uint32_t line = 1;
  uint32_t column = 1;
};

enum class Tok : uint8_t {
  End,
  Ident,
  Int,
  Float,
  String,
  // punctuation
  LParen,
  RParen,
  LBracket,
  RBracket,
  LBrace,
  RBrace,
  MapOpen,  // #{
  Comma,
  Semicolon,
  Colon,
  Dot,
  Range,
  RangeIncl,
  // operators
  Plus,
  Minus,
  Star,
  Slash,
  Percent,
  Shl,
  Shr,
  Amp,
  Pipe,
  Caret,
  AndAnd,
  OrOr,
  Bang,
  Eq,
  Ne,
  Lt,
  Le,
  Gt,
  Ge,
  Assign,
  PlusEq,
  MinusEq,
  StarEq,
  SlashEq,
  PercentEq,
  ShlEq,
  ShrEq,
  AmpEq,
  PipeEq,
  CaretEq,
  // keywords
  Let,
  Const,
  If,
  Else,
  While,
  Loop,
  For,
  In,
  Break,
  Continue,
  Return,
  Fn,
  True,
  False,
};

struct Token {
  Tok kind = Tok::End;
  Pos pos;
  std::string text;  // identifier name or string contents
  int64_t int_value = 0;
  double float_value = 0;
  bool int_overflow = false;  // an integer literal of exactly 2^63 (allowed only after '-')
};

// "message at line:column"
std::string at(std::string_view message, Pos pos);

Result<std::vector<Token>> lex(std::string_view source);

}  // namespace kv::script
