// Random input through compile and run: every outcome is a value or an error text, never a
// crash or a hang. The counts are bounded so the run stays short under the sanitizers.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "script/script.h"

namespace kv::script {
namespace {

// Whether the source compiled (its runs then ended either way).
bool compile_and_run(const std::string& source) {
  std::vector<HostFunction> hosts{
      {"emit", 5, [](std::span<const Value>) -> Result<void> { return {}; }}};
  auto p = compile(source, hosts);
  if (!p) {
    EXPECT_FALSE(p.error().joined().empty()) << source;
    return false;
  }
  Value event = Value::map({{"kind", Value::text("frame")},
                            {"frame", Value::map({{"data", Value::array({Value(int64_t{1})})}})}});
  Value state = empty_map();
  for (int i = 0; i < 2; ++i) {
    auto r = run(**p, state, event);
    if (!r) {
      EXPECT_FALSE(r.error().joined().empty()) << source;
      return true;
    }
    state = *r;
  }
  return true;
}

TEST(ScriptFuzz, RandomBytes) {
  std::mt19937 rng(20261231);
  for (int n = 0; n < 3000; ++n) {
    std::string s(rng() % 120, '\0');
    // Half of them printable ASCII, which gets past the UTF-8 check into the lexer and parser.
    for (char& c : s) c = static_cast<char>(n % 2 ? 0x20 + rng() % 95 : rng() % 256);
    compile_and_run(s);
  }
}

TEST(ScriptFuzz, TokenSoup) {
  static const char* kTokens[] = {"let ",       "const ",
                                  "x",          "y",
                                  "state",      "event",
                                  "=",          "+=",
                                  "-=",         "*=",
                                  "<<=",        "(",
                                  ")",          "[",
                                  "]",          "{",
                                  "}",          "#{",
                                  ",",          ";",
                                  ":",          ".",
                                  "..",         "..=",
                                  "+",          "-",
                                  "*",          "/",
                                  "%",          "<<",
                                  ">>",         "&",
                                  "|",          "^",
                                  "&&",         "||",
                                  "!",          "==",
                                  "!=",         "<",
                                  "<=",         ">",
                                  ">=",         "if ",
                                  "else ",      "while ",
                                  "loop ",      "for ",
                                  " in ",       "break",
                                  "continue",   "return ",
                                  "fn ",        "f",
                                  "true",       "false",
                                  "0",          "1",
                                  "-1",         "63",
                                  "64",         "9223372036854775807",
                                  "1.5",        "1e308",
                                  "\"a\"",      "\"\\u4e2d\"",
                                  "len",        "push",
                                  "pop",        "insert",
                                  "remove",     "clear",
                                  "contains",   "index_of",
                                  "keys",       "values",
                                  "to_string",  "to_hex",
                                  "parse_int",  "parse_float",
                                  "to_int",     "to_float",
                                  "floor",      "round",
                                  "type_of",    "abs",
                                  "min",        "max",
                                  "sub_string", "to_upper",
                                  "to_lower",   "trim",
                                  "emit",       "print",
                                  "debug",      "kind",
                                  "frame",      "data",
                                  " ",          "\n",
                                  "/*",         "*/",
                                  "//"};
  std::mt19937 rng(42);
  for (int n = 0; n < 6000; ++n) {
    std::string s;
    size_t len = 1 + rng() % 40;
    for (size_t k = 0; k < len; ++k) s += kTokens[rng() % std::size(kTokens)];
    compile_and_run(s);
  }
}

// Valid programs built from a small grammar, so that runs go deep into the evaluator.
std::string gen_expr(std::mt19937& rng, int depth) {
  static const char* kLeaves[] = {"x",
                                  "y",
                                  "1",
                                  "0",
                                  "-3",
                                  "2.5",
                                  "\"s\"",
                                  "true",
                                  "[]",
                                  "#{a: 1}",
                                  "state",
                                  "event.kind",
                                  "event.frame.data[0]",
                                  "()"};
  static const char* kOps[] = {" + ", " - ", " * ",  " / ",  " % ", " << ", " >> ", " & ",
                               " | ", " ^ ", " == ", " != ", " < ", " >= ", " && ", " || "};
  static const char* kCalls[] = {"len", "to_string", "type_of", "abs", "to_int", "is_empty"};
  if (depth <= 0) return kLeaves[rng() % std::size(kLeaves)];
  switch (rng() % 6) {
    case 0:
      return gen_expr(rng, depth - 1) + kOps[rng() % std::size(kOps)] + gen_expr(rng, depth - 1);
    case 1: return "(" + gen_expr(rng, depth - 1) + ")";
    case 2: return "[" + gen_expr(rng, depth - 1) + ", " + gen_expr(rng, depth - 1) + "]";
    case 3:
      return std::string(kCalls[rng() % std::size(kCalls)]) + "(" + gen_expr(rng, depth - 1) + ")";
    case 4:
      return "if " + gen_expr(rng, depth - 1) + " { " + gen_expr(rng, depth - 1) + " } else { " +
             gen_expr(rng, depth - 1) + " }";
    default: return "-" + gen_expr(rng, depth - 1);
  }
}

TEST(ScriptFuzz, GeneratedPrograms) {
  std::mt19937 rng(7);
  int compiled = 0;
  for (int n = 0; n < 3000; ++n) {
    std::string s =
        "let x = 1; let y = 2; x = " + gen_expr(rng, 3) + "; y = " + gen_expr(rng, 3) + ";\n";
    switch (rng() % 4) {
      case 0: s += "state.v = " + gen_expr(rng, 4) + ";"; break;
      case 1: s += "for i in 0..30 { x = " + gen_expr(rng, 3) + "; }"; break;
      case 2:
        s += "let a = [x, y]; a.push(" + gen_expr(rng, 2) + "); a[-1] += " + gen_expr(rng, 2) + ";";
        break;
      default: s += "while " + gen_expr(rng, 2) + " { y = " + gen_expr(rng, 2) + "; }"; break;
    }
    compiled += compile_and_run(s);
  }
  // The generator writes valid programs: nearly all of them reach the evaluator.
  EXPECT_GT(compiled, 2900);
}

}  // namespace
}  // namespace kv::script
