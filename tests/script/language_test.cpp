// The language subset, feature by feature: a source and the value it leaves, or the error it
// gives.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "script/script.h"
#include "support/case_name.h"

namespace kv::script {
namespace {

using ::testing::HasSubstr;

// "= <state as text>" or "! <error>".
std::string outcome(std::string_view source) {
  auto p = compile(source, {});
  if (!p) return "! " + p.error().joined();
  auto r = run(**p, empty_map(), Value::map({{"kind", Value::text("tick")}}));
  if (!r) return "! " + r.error().joined();
  return "= " + to_text(*r);
}

// The value of one expression.
std::string value_of(std::string_view expr) {
  std::string out = outcome("state = " + std::string(expr) + ";");
  return out;
}

struct ExprCase {
  const char* what;
  const char* expr;
  const char* result;
};

class ScriptExpressions : public ::testing::TestWithParam<ExprCase> {};

TEST_P(ScriptExpressions, Evaluate) {
  EXPECT_EQ(value_of(GetParam().expr), std::string("= ") + GetParam().result);
}

INSTANTIATE_TEST_SUITE_P(
    Subset, ScriptExpressions,
    ::testing::Values(
        ExprCase{"integer literals", "[0x1F, 0o17, 0b101, 1_000, 0xff_ff]",
                 "[31, 15, 5, 1000, 65535]"},
        ExprCase{"float literals", "[1.5, 1e-3, 2.5e2, 1_0.0_5]", "[1.5, 0.001, 250.0, 10.05]"},
        ExprCase{"string escapes", R"("a\\b\"c\n\r\t\x41\u4e2d")", "a\\b\"c\n\r\tA中"},
        ExprCase{"comments", "1 /* a /* nested */ b */ + // rest\n 2", "3"},
        ExprCase{"unit", "[(), 1]", "[(), 1]"},
        ExprCase{"most negative integer", "-9223372036854775808", "-9223372036854775808"},
        ExprCase{"multiplication before addition", "1 + 2 * 3", "7"},
        ExprCase{"shifts bind tighter than multiplication", "1 << 2 * 3", "12"},
        ExprCase{"comparison before equality", "1 < 2 == true", "true"},
        ExprCase{"and before or", "true || false && false", "true"},
        ExprCase{"or, bit-or and xor share a level", "6 | 1 ^ 3", "4"},
        ExprCase{"unary operators", "[-(3), !false, +4, - -2]", "[-3, true, 4, 2]"},
        ExprCase{"mixed arithmetic gives a float", "[1 + 0.5, 3 * 0.5, 7.0 / 2, 1 - 0.25]",
                 "[1.5, 1.5, 3.5, 0.75]"},
        ExprCase{"integer division truncates", "[7 / 2, -7 / 2, -7 % 3, 7 % -3]", "[3, -3, -1, 1]"},
        ExprCase{"shift right is arithmetic", "-16 >> 2", "-4"},
        ExprCase{"bools with bit operators", "[true & false, true | false, true ^ true]",
                 "[false, true, false]"},
        ExprCase{"different types are unequal and unordered",
                 R"([1 == "1", 1 != "1", 1 < "2", 1 >= "2", () == (), true < false])",
                 "[false, true, false, false, true, false]"},
        ExprCase{"integers and floats compare as numbers", "[1 == 1.0, 2 > 1.5, 1.5 <= 1]",
                 "[true, true, false]"},
        ExprCase{"strings order by bytes", R"(["abc" < "abd", "b" > "abc", "é" > "z"])",
                 "[true, true, true]"},
        ExprCase{"deep equality",
                 R"([[1, [2]] == [1, [2]], #{a: 1} == #{a: 1}, #{a: 1} == #{a: 2}])",
                 "[true, true, false]"},
        ExprCase{"string plus appends the text of any value",
                 R"(["n=" + 5, 5 + "x", "a" + (), "f" + 1.0, "" + [1, "b"], "m" + true])",
                 R"(["n=5", "5x", "a", "f1.0", "[1, \"b\"]", "mtrue"])"},
        ExprCase{"if as an expression", "if 1 > 2 { \"a\" } else if 2 > 1 { \"b\" } else { \"c\" }",
                 "b"},
        ExprCase{"if without else gives unit", "[if false { 1 }]", "[()]"},
        ExprCase{"block value is its last expression", "{ let a = 2; a * 3 }", "6"},
        ExprCase{"a block ending in ';' gives unit", "[{ 1; }]", "[()]"},
        ExprCase{"map literal with quoted keys", R"(#{b: 1, "b c": 2, a: [3]})",
                 R"(#{"a": [3], "b": 1, "b c": 2})"},
        ExprCase{"map index by text", R"(#{"b c": 2}["b c"])", "2"},
        ExprCase{"a missing property reads unit", "[#{a: 1}.b, #{}[\"x\"]]", "[(), ()]"},
        ExprCase{"negative index counts from the end", "[[1, 2, 3][-1], [1, 2, 3][0]]", "[3, 1]"},
        ExprCase{"nested property and index", "#{a: [#{b: 7}]}.a[0].b", "7"},
        ExprCase{"len counts bytes", R"([len("héllo"), len([1, 2]), len(#{a: 1}), "ab".len()])",
                 "[6, 2, 1, 2]"},
        ExprCase{"is_empty", R"([is_empty(""), [].is_empty(), #{a: 1}.is_empty()])",
                 "[true, true, false]"},
        ExprCase{"contains and index_of",
                 R"([[1, 2].contains(2), "hello".contains("ll"), #{a: 1}.contains("a"),
                     [1, 2].index_of(3), "hello".index_of("l"), [5, 6].index_of(6)])",
                 "[true, true, true, -1, 2, 1]"},
        ExprCase{"keys and values in key order", "[#{b: 2, a: 1}.keys(), #{b: 2, a: 1}.values()]",
                 R"([["a", "b"], [1, 2]])"},
        ExprCase{"to_string and to_hex",
                 R"([to_string(12), 1.5.to_string(), to_hex(255), to_hex(-1), to_string(())])",
                 R"(["12", "1.5", "ff", "ffffffffffffffff", ""])"},
        ExprCase{"parse_int and parse_float",
                 R"([parse_int("-42"), parse_int("ff", 16), parse_float("2.5"), parse_int("+7")])",
                 "[-42, 255, 2.5, 7]"},
        ExprCase{"to_int truncates, to_float widens",
                 "[to_int(-2.7), to_int(2.7), to_float(3), 3.to_float(), to_int(5)]",
                 "[-2, 2, 3.0, 3.0, 5]"},
        ExprCase{"floor and round", "[floor(2.7), floor(-2.5), round(2.5), round(-2.5), round(3)]",
                 "[2.0, -3.0, 3.0, -3.0, 3]"},
        ExprCase{"type_of",
                 R"([type_of(()), type_of(true), type_of(1), type_of(1.0), type_of(""),
                     type_of([]), type_of(#{})])",
                 R"~(["()", "bool", "i64", "f64", "string", "array", "map"])~"},
        ExprCase{"abs, min, max", "[abs(-3), abs(-1.5), min(3, 2), max(1, 2.5), min(1.5, 1)]",
                 "[3, 1.5, 2, 2.5, 1.0]"},
        ExprCase{"sub_string",
                 R"(["hello".sub_string(1, 3), sub_string("hello", -3), "ab".sub_string(1, 9)])",
                 R"(["ell", "llo", "b"])"},
        ExprCase{"case and trim", R"(["aBc".to_upper(), "AbC".to_lower(), "  x y \t".trim()])",
                 R"(["ABC", "abc", "x y"])"},
        ExprCase{"print and debug give unit", R"([print("x"), debug(1)])", "[(), ()]"},
        ExprCase{"equal numbers at the ordering boundaries",
                 "[1.5 >= 1.5, 2 < 2.0, 1.5 > 1.5, 2 <= 2.0, 2.0 > 2, 2.0 >= 2]",
                 "[true, false, false, true, false, true]"}),
    kv::test::NameFromWhat{});

struct ProgramCase {
  const char* what;
  const char* source;
  const char* result;  // "= state" or "! error"
};

class ScriptPrograms : public ::testing::TestWithParam<ProgramCase> {};

TEST_P(ScriptPrograms, Run) { EXPECT_EQ(outcome(GetParam().source), GetParam().result); }

INSTANTIATE_TEST_SUITE_P(
    Subset, ScriptPrograms,
    ::testing::Values(
        ProgramCase{"let, const and assignment",
                    "let a = 1; const B = 2; a = a + B; let c; state.r = [a, c];",
                    "= #{\"r\": [3, ()]}"},
        ProgramCase{"compound assignment to variables",
                    "let a = 10; a += 5; a -= 1; a *= 2; a /= 4; a %= 4; a <<= 3; a >>= 1; "
                    "a |= 1; a &= 7; a ^= 2; state.a = a;",
                    "= #{\"a\": 7}"},
        ProgramCase{"compound assignment to a nested element",
                    "state.a = [[1, 2]]; state.a[0][1] += 40; state.a[0][-2] -= 1;",
                    "= #{\"a\": [[0, 42]]}"},
        ProgramCase{"assignment adds a property", "state.x = 1; state.y = #{}; state.y.z = 2;",
                    "= #{\"x\": 1, \"y\": #{\"z\": 2}}"},
        ProgramCase{"string compound assignment", "let s = \"a\"; s += 1; s += \"b\"; state.s = s;",
                    "= #{\"s\": \"a1b\"}"},
        ProgramCase{"blocks scope their variables",
                    "let a = 1; { let a = 2; state.inner = a; } state.outer = a;",
                    "= #{\"inner\": 2, \"outer\": 1}"},
        ProgramCase{"while with break and continue",
                    "let i = 0; let s = 0; while true { i += 1; if i > 10 { break; } "
                    "if i % 2 == 0 { continue; } s += i; } state.s = s;",
                    "= #{\"s\": 25}"},
        ProgramCase{"loop", "let n = 0; loop { n += 1; if n == 5 { break } } state.n = n;",
                    "= #{\"n\": 5}"},
        ProgramCase{"for over an array", "let s = 0; for x in [1, 2, 3] { s += x; } state.s = s;",
                    "= #{\"s\": 6}"},
        ProgramCase{"for over ranges",
                    "state.a = []; state.b = []; for i in 0..3 { state.a.push(i); } "
                    "for i in 3..=5 { state.b.push(i); } for i in 2..1 { state.c = 1; }",
                    "= #{\"a\": [0, 1, 2], \"b\": [3, 4, 5]}"},
        ProgramCase{
            "a for loop iterates what the array was",
            "let a = [1, 2]; let n = 0; for x in a { a.push(x); n += 1; } state.r = [n, a];",
            "= #{\"r\": [2, [1, 2, 1, 2]]}"},
        ProgramCase{"range to the largest integer ends",
                    "let n = 0; for i in 9223372036854775806..=9223372036854775807 { n += 1; } "
                    "state.n = n;",
                    "= #{\"n\": 2}"},
        ProgramCase{"functions, recursion and return",
                    "fn fact(n) { if n <= 1 { return 1; } n * fact(n - 1) } "
                    "fn two(a, b) { a + b } state.r = [fact(10), two(1, 2), later()]; "
                    "fn later() { \"defined after use\" }",
                    "= #{\"r\": [3628800, 3, \"defined after use\"]}"},
        ProgramCase{"functions by arity", "fn f() { 0 } fn f(a) { a } state.r = [f(), f(5)];",
                    "= #{\"r\": [0, 5]}"},
        ProgramCase{"arguments are copies",
                    "fn f(a) { a.push(9); a } let x = [1]; let y = f(x); "
                    "state.r = [x, y];",
                    "= #{\"r\": [[1], [1, 9]]}"},
        ProgramCase{"return at the top level ends the run", "state.a = 1; return; state.b = 2;",
                    "= #{\"a\": 1}"},
        ProgramCase{"a top-level let of state replaces it", "let state = 5; state += 1;", "= 6"},
        ProgramCase{"a let of state in a block does not", "{ let state = 5; } state.k = 1;",
                    "= #{\"k\": 1}"},
        ProgramCase{
            "methods change what they are called on",
            "state.a = [3]; state.a.push(4); state.a.insert(0, 1); state.a.insert(-1, 2); "
            "state.p = state.a.pop(); state.m = #{x: 1, y: 2}; state.r = state.m.remove(\"x\"); "
            "state.e = [].pop();",
            "= #{\"a\": [1, 3, 2], \"e\": (), \"m\": #{\"y\": 2}, \"p\": 4, \"r\": 1}"},
        ProgramCase{"remove and clear",
                    "let a = [1, 2, 3]; let r = a.remove(-1); let m = #{a: 1}; m.clear(); "
                    "let none = a.remove(7); a.clear(); state.r = [a, r, m, none];",
                    "= #{\"r\": [[], 3, #{}, ()]}"},
        ProgramCase{"a function call does not change its argument",
                    "let a = [1]; push(a, 2); state.a = a;", "= #{\"a\": [1]}"},
        ProgramCase{"a value copied before a change keeps its contents",
                    "let a = [1]; let b = a; b.push(2); state.r = [a, b];",
                    "= #{\"r\": [[1], [1, 2]]}"},
        ProgramCase{
            "break from an if used as a value",
            "let n = 0; loop { let x = if n == 3 { break; } else { 1 }; n += x; } state.n = n;",
            "= #{\"n\": 3}"},
        ProgramCase{"return from inside an argument",
                    "fn f(x) { let y = [if x > 0 { return \"pos\"; } else { 0 }]; \"neg\" } "
                    "state.r = [f(1), f(-1)];",
                    "= #{\"r\": [\"pos\", \"neg\"]}"},
        ProgramCase{"an if statement ends at its block",
                    "let a = 1; if a > 0 { a = 5; } -1; { a += 1; } [a].len(); state.a = a;",
                    "= #{\"a\": 6}"},
        ProgramCase{"a short-circuit skips what it does not need",
                    "state.r = [false && 1 / 0 == 0, true || 1 / 0 == 0];",
                    "= #{\"r\": [false, true]}"}),
    kv::test::NameFromWhat{});

struct ErrorCase {
  const char* what;
  const char* source;
  const char* error;  // a part of the message
};

class ScriptErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ScriptErrors, Fail) { EXPECT_THAT(outcome(GetParam().source), HasSubstr(GetParam().error)); }

INSTANTIATE_TEST_SUITE_P(
    Subset, ScriptErrors,
    ::testing::Values(
        ErrorCase{"eval is disabled", "eval(\"1\");", "! 'eval' is disabled at 1:1"},
        ErrorCase{"import is disabled", "import \"x\" as y;", "! 'import' is disabled at 1:1"},
        ErrorCase{"switch is outside the subset", "switch 1 { }", "'switch' is not supported"},
        ErrorCase{"closures are outside the subset", "let f = |x| x;",
                  "closures are not supported"},
        ErrorCase{"characters are outside the subset", "let c = 'a';", "''' is not supported"},
        ErrorCase{"modules are outside the subset", "let x = a::b;", "'::' is not supported"},
        ErrorCase{"power is outside the subset", "let x = 2 ** 3;", "'**' is not supported"},
        ErrorCase{"ranges only in for loops", "let r = 1..3;",
                  "a range is only allowed in a for loop"},
        ErrorCase{"a built-in outside the list", "let x = sqrt(2.0);", "unknown function 'sqrt'"},
        ErrorCase{"a method outside the list", "let x = [1].sort();", "unknown method 'sort'"},
        ErrorCase{"a built-in with the wrong count", "let x = len(1, 2);",
                  "function 'len' does not take 2 argument(s)"},
        ErrorCase{"undefined variable with its position", "let a = 1;\nlet b = a + y;",
                  "! undefined variable 'y' at 2:13"},
        ErrorCase{"functions see only their parameters", "let x = 1; fn f() { x } f();",
                  "undefined variable 'x'"},
        ErrorCase{"functions only at the top level", "if true { fn f() { 1 } }",
                  "functions can only be defined at the top level"},
        ErrorCase{"a function defined twice", "fn f(a) { 1 } fn f(b) { 2 }", "defined twice"},
        ErrorCase{"constants cannot change", "const A = 1; A = 2;",
                  "constant 'A' cannot be changed"},
        ErrorCase{"constants cannot change in place", "const A = [1]; A.push(2);",
                  "constant 'A' cannot be changed"},
        ErrorCase{"break outside a loop", "break;", "'break' outside a loop"},
        ErrorCase{"assignment is no expression", "let a = 1; let b = (a = 2);",
                  "assignment is a statement"},
        ErrorCase{"a missing semicolon", "let a = 1 let b = 2;", "expected ';', found 'let'"},
        ErrorCase{"an unterminated string", "let s = \"abc", "unterminated string at 1:9"},
        ErrorCase{"an unterminated comment", "/* open", "unterminated block comment at 1:1"},
        ErrorCase{"a bad escape", R"(let s = "\q";)", "invalid escape in string at 1:10"},
        ErrorCase{"a surrogate escape", R"(let s = "\ud800";)", "surrogate"},
        ErrorCase{"invalid UTF-8", "let s = \"\xff\";", "script is not valid UTF-8"},
        ErrorCase{"an integer literal too large", "let a = 9223372036854775808;",
                  "integer literal too large"},
        ErrorCase{"addition overflow", "let a = 9223372036854775807 + 1;",
                  "! integer overflow at 1:31"},
        ErrorCase{"multiplication overflow", "let a = 4611686018427387904 * 2;",
                  "integer overflow"},
        ErrorCase{"negation overflow", "let a = -9223372036854775808; let b = -a;",
                  "integer overflow"},
        ErrorCase{"division overflow", "let a = -9223372036854775808 / -1;", "integer overflow"},
        ErrorCase{"division by zero", "let a = 1 / 0;", "division by zero at 1:13"},
        ErrorCase{"remainder by zero", "let a = 1 % 0;", "division by zero"},
        ErrorCase{"float division by zero", "let a = 1.0 / 0;", "division by zero"},
        ErrorCase{"shift beyond 63", "let a = 1 << 64;", "shift by 64 is outside 0..63"},
        ErrorCase{"negative shift", "let a = 1 >> -1;", "shift by -1 is outside 0..63"},
        ErrorCase{"abs overflow", "let a = abs(-9223372036854775807 - 1);", "integer overflow"},
        ErrorCase{"conditions must be bool", "if 1 { }", "condition must be bool, not i64 at 1:4"},
        ErrorCase{"while conditions must be bool", "while () { }",
                  "condition must be bool, not ()"},
        ErrorCase{"and shares a level with bit-and", "let a = 6 & 3 && true;",
                  "operand of '&&' must be bool, not i64"},
        ErrorCase{"not needs a bool", "let a = !1;", "cannot apply '!' to i64"},
        ErrorCase{"operators check their types", "let a = [1] - 1;",
                  "cannot apply '-' to array and i64"},
        ErrorCase{"an index beyond the end", "let a = [1, 2][2];",
                  "index 2 out of bounds for an array of 2"},
        ErrorCase{"a negative index beyond the start", "let a = [1, 2][-3];",
                  "index -3 out of bounds"},
        ErrorCase{"assignment beyond the end", "let a = [1]; a[1] = 2;", "index 1 out of bounds"},
        ErrorCase{"strings are not indexed", "let a = \"abc\"[0];",
                  "indexing a string is not supported"},
        ErrorCase{"a property of unit", "let a = (); let b = a.x;",
                  "cannot read property 'x' of ()"},
        ErrorCase{"setting through a missing property", "state.x.y = 1;",
                  "property 'x' is missing"},
        ErrorCase{"setting a property of a number", "let a = 1; a.b = 2;",
                  "cannot set property 'b' of i64"},
        ErrorCase{"a built-in refuses a type", "let a = len(1);", "'len' does not apply to i64"},
        ErrorCase{"parse_int of junk", "let a = parse_int(\"12x\");",
                  "cannot parse \"12x\" as an integer"},
        ErrorCase{"to_int of a huge float", "let a = to_int(1e300);", "does not fit an integer"},
        ErrorCase{"sub_string in the middle of a character", "let a = \"é\".sub_string(1);",
                  "would cut a character apart"},
        ErrorCase{"for over a number", "for x in 5 { }",
                  "'for' needs an array or a range, not i64"}),
    kv::test::NameFromWhat{});

TEST(ScriptRun, StateAndEventAreTheCallersValuesUnchanged) {
  auto p = compile("state.a.push(1); state.n = event.n; event.n = 9;", {});
  ASSERT_TRUE(p) << p.error().joined();
  Value state = Value::map({{"a", Value::array({})}});
  Value event = Value::map({{"n", Value(int64_t{5})}});
  auto r = run(**p, state, event);
  ASSERT_TRUE(r) << r.error().joined();
  EXPECT_EQ(to_text(*r), R"(#{"a": [1], "n": 5})");
  // The caller's copies are untouched: containers are copied on change when shared.
  EXPECT_EQ(to_text(state), R"(#{"a": []})");
  EXPECT_EQ(to_text(event), R"(#{"n": 5})");
}

TEST(ScriptRun, AFailedRunLeavesTheCallersStateAlone) {
  auto p = compile("state.count += 1; state.list.push(2); let x = 1 / 0;", {});
  ASSERT_TRUE(p);
  Value state = Value::map({{"count", Value(int64_t{1})}, {"list", Value::array({})}});
  EXPECT_FALSE(run(**p, state, empty_map()));
  EXPECT_EQ(to_text(state), R"(#{"count": 1, "list": []})");
}

TEST(ScriptRun, AnyValueMayBeTheState) {
  auto p = compile("state = if type_of(state) == \"i64\" { state + 1 } else { 0 };", {});
  ASSERT_TRUE(p);
  auto first = run(**p, empty_map(), empty_map());
  ASSERT_TRUE(first);
  auto second = run(**p, *first, empty_map());
  ASSERT_TRUE(second);
  EXPECT_EQ(as_int(*second), 1);
}

TEST(ScriptRun, HostFunctionsGetTheirArgumentsAndTheirErrorEndsTheRun) {
  std::vector<std::string> calls;
  std::vector<HostFunction> hosts{{"note", 2, [&](std::span<const Value> args) -> Result<void> {
                                     if (as_int(args[0]) == 3) return fail("主机拒绝");
                                     calls.push_back(to_text(args[0]) + ":" + to_text(args[1]));
                                     return {};
                                   }}};
  auto p = compile("for i in 1..5 { note(i, \"x\" + i); } state.done = true;", hosts);
  ASSERT_TRUE(p) << p.error().joined();
  auto r = run(**p, empty_map(), empty_map());
  ASSERT_FALSE(r);
  // The host's own text, without a position: it is already a message for the user.
  EXPECT_EQ(r.error().joined(), "主机拒绝");
  EXPECT_EQ(calls, (std::vector<std::string>{"1:x1", "2:x2"}));
  auto wrong = compile("note(1);", hosts);
  ASSERT_FALSE(wrong);
  EXPECT_THAT(wrong.error().joined(), HasSubstr("function 'note' does not take 1 argument(s)"));
}

}  // namespace
}  // namespace kv::script
