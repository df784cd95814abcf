// The formula language: values and precedence, compile errors with their exact tails, evaluation
// errors, the two kinds of output and the shared-variable rule.
#include "engine/expression.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "support/case_name.h"

namespace kv::engine {
namespace {

// The shared variables every case sees: pedal 80, torque 200.
Variables shared() { return {{"pedal", 80.0}, {"torque", 200.0}}; }

// Compiles and runs `text` with ms 40, count 3 and input 7 (when given); the value as the
// shortest text, or the error chain.
std::string outcome(const std::string& text, bool with_input = true) {
  // The names and the values come from one table, so a name that compiles here is also present at
  // evaluation; the missing-variable error needs a hand-built program.
  const Variables vars = shared();
  auto program = parse_expression(text, vars, with_input);
  if (!program) return "compile: " + program.error().joined();
  // The input is passed exactly when the compiler was told to allow it, so no table row can meet
  // the missing-input error. InputOnlyForJobsFiredByFrames covers that mismatch.
  auto value =
      run_program(*program, vars, 40, 3, with_input ? std::optional<double>(7) : std::nullopt);
  if (!value) return "run: " + value.error().joined();
  char buf[64];
  // Seventeen significant digits print 7 as "7" and 1.5 as "1.5", but a result of 0.1 would print
  // as 0.10000000000000001. A new row therefore needs a result that is exact in binary.
  std::snprintf(buf, sizeof buf, "%.17g", *value);
  return buf;
}

// `want` is either the printed number or the error chain behind "compile: " or "run: ", so a row
// also fixes the stage at which a text is refused. `what` supplies the test's name.
struct Case {
  std::string what;
  std::string text;
  std::string want;
};

class Formulas : public ::testing::TestWithParam<Case> {};

TEST_P(Formulas, GivesItsValueOrText) {
  EXPECT_EQ(outcome(GetParam().text), GetParam().want) << GetParam().text;
}

// Writes `open` depth times, then the core, then `close` as often: nested(2, "1+(", "1", ")")
// gives 1+(1+(1)). Negations pass an empty `close`.
std::string nested(int depth, const std::string& open, const std::string& core,
                   const std::string& close) {
  std::string s;
  for (int i = 0; i < depth; ++i) s += open;
  s += core;
  for (int i = 0; i < depth; ++i) s += close;
  return s;
}

// With ms 40, count 3 and input 7, the names row gives 40 + 3 * 10 + 7 = 77, and (80 + 7) * 1.25 =
// 108.75 rounds to 109. In the nesting rows, "1+(" costs two levels, one for the right operand and
// one for the group: nine of them reach level 18 and pass, ten reach 20 and fail. An unknown
// function is reported after its argument has been parsed, which is why "sqrt(" is called
// incomplete while "sqrt(4)" is called unsupported.
const std::vector<Case> kCases = {
    // precedence and associativity
    {"multiplication first", "1+2*3", "7"},
    {"grouping", "(1+2)*3", "9"},
    {"subtraction left to right", "10-4-3", "3"},
    {"division left to right", "8/4/2", "1"},
    {"negation binds tighter than product", "-2*3", "-6"},
    {"negated group", "-(2+3)*2", "-10"},
    {"product then remainder", "2*3%4", "2"},
    {"negative right operand", "2*-3", "-6"},
    {"double minus", "2--3", "5"},
    {"negated negation", "--3", "3"},
    {"blanks everywhere", " - 2 *\t3 ", "-6"},
    {"remainder", "7%3", "1"},
    {"remainder follows the dividend", "-7%3", "-1"},
    {"remainder of a fraction", "5.5%2", "1.5"},
    {"point forms", ".5+2.", "2.5"},
    // functions and names
    {"min", "min(3, 5)", "3"},
    {"max", "max(3,5)", "5"},
    {"round half up", "round(2.5)", "3"},
    {"round half away from zero", "round(-2.5)", "-3"},
    {"round down", "round(2.49)", "2"},
    {"abs", "abs(1-5)", "4"},
    {"names", "ms + count * 10 + input", "77"},
    {"shared variables", "round((pedal + input) * 1.25)", "109"},
    {"function in function", "min(100, max(pedal, torque) + 10)", "100"},
    {"sum chain of 100 terms",
     [] {
       // One "1" plus 99 times "+1" sums to 100. A left-to-right chain must not count as nesting,
       // or this text would break the limit of 20 levels.
       std::string s = "1";
       for (int i = 0; i < 99; ++i) s += "+1";
       return s;
     }(),
     "100"},
    // nesting limit: levels 0 to 19
    {"19 parentheses", nested(19, "(", "1", ")"), "1"},
    {"20 parentheses", nested(20, "(", "1", ")"), "compile: 表达式嵌套过深"},
    {"19 negations", nested(19, "-", "1", ""), "-1"},
    {"20 negations", nested(20, "-", "1", ""), "compile: 表达式嵌套过深"},
    {"19 calls", nested(19, "abs(", "1", ")"), "1"},
    {"20 calls", nested(20, "abs(", "1", ")"), "compile: 表达式嵌套过深"},
    {"right operand and group deepen twice", nested(9, "1+(", "1", ")"), "10"},
    {"right operand and group at level 20", nested(10, "1+(", "1", ")"), "compile: 表达式嵌套过深"},
    // compile errors
    {"empty", "", "compile: 表达式不完整"},
    {"blank", "   ", "compile: 表达式不完整"},
    {"operand missing", "1+", "compile: 表达式不完整"},
    {"negation without operand", "-", "compile: 表达式不完整"},
    {"unclosed group", "(1+2", "compile: 缺少右括号"},
    {"two numbers", "1 2", "compile: 意外字符 · 2"},
    {"stray parenthesis", "1)", "compile: 意外字符 · )"},
    {"exponent is no number", "1e3", "compile: 意外字符 · e3"},
    {"rest after a name", "pedal#b", "compile: 意外字符 · #b"},
    {"character that starts nothing", "#b", "compile: 不支持的字符 · #b"},
    {"operator where an operand belongs", "2*/3", "compile: 不支持的字符 · /3"},
    {"two points", "1.2.3", "compile: 无效数值: invalid float literal"},
    {"lone point", ".", "compile: 无效数值: invalid float literal"},
    {"max with one argument", "max(3)", "compile: 需要两个参数"},
    {"abs with two arguments", "abs(1, 2)", "compile: 函数参数或右括号错误"},
    {"unclosed call", "round(1", "compile: 函数参数或右括号错误"},
    {"min without closing", "min(1, 2", "compile: 函数参数或右括号错误"},
    {"unknown function", "sqrt(4)", "compile: 不支持的函数 · sqrt"},
    {"argument before the name", "sqrt(", "compile: 表达式不完整"},
    {"names are case-sensitive", "Round(1)", "compile: 不支持的函数 · Round"},
    {"unknown name", "speed + 1", "compile: 未知或不可用的变量 · speed"},
    {"too long", std::string(257, '1'), "compile: 表达式仅支持最多 256 个 ASCII 字符"},
    {"non-ASCII", "1+\xEF\xBC\x92", "compile: 表达式仅支持最多 256 个 ASCII 字符"},
    // evaluation errors
    {"division by zero", "1/0", "run: 除零或数值溢出"},
    {"remainder by zero", "1%0", "run: 除零或数值溢出"},
};

// GoogleTest requires distinct names within one instantiation, so two rows must not yield the same
// name from `what`.
INSTANTIATE_TEST_SUITE_P(Table, Formulas, ::testing::ValuesIn(kCases), test::NameFromWhat());

TEST(FormulaLanguage, TheLongestTextIsAccepted) {
  // 256 ones are about 1.11e255, still below the largest double (about 1.8e308), so the text
  // passes both the length check and the evaluation. The leading characters are enough, as the
  // rest is mantissa digits and the exponent.
  EXPECT_EQ(outcome(std::string(256, '1')).substr(0, 5), "1.111");
}

// 1e300 * 1e300 exceeds the range of a double. The large factor comes in as a variable because the
// language has no exponent form, and compiling succeeds because the overflow arises when the
// product is computed.
TEST(FormulaLanguage, OverflowFailsAtEvaluation) {
  const Variables vars = {{"big", 1e300}};
  auto program = parse_expression("big * big", vars, false);
  ASSERT_TRUE(program);
  EXPECT_EQ(run_program(*program, vars, 0, 1, std::nullopt).error().joined(), "除零或数值溢出");
}

// Two separate guards: without permission the name `input` is unknown to the compiler, and a
// program compiled with permission still fails when it is run without a value.
TEST(FormulaLanguage, InputOnlyForJobsFiredByFrames) {
  EXPECT_EQ(outcome("input", false), "compile: 未知或不可用的变量 · input");
  auto program = parse_expression("input + 1", shared(), true);
  ASSERT_TRUE(program);
  EXPECT_EQ(run_program(*program, shared(), 0, 1, std::nullopt).error().joined(), "触发帧缺少输入");
}

// These programs are built by hand and bypass the parser, so run_program itself has to check that
// enough operands are present before an operator takes them.
TEST(FormulaLanguage, MalformedProgramsFailWithoutReadingPastTheStack) {
  using K = Op::Kind;
  struct Row {
    // The rows cover a binary operator with no operand, a binary one with a single operand, a
    // unary one with none, an empty program, and a shared name that shared() does not hold.
    std::vector<Op> program;
    std::string error;
  } rows[] = {
      {{Op{K::Add, 0, {}}}, "缺少操作数"},
      {{Op{K::Number, 1, {}}, Op{K::Max, 0, {}}}, "缺少操作数"},
      {{Op{K::Negate, 0, {}}}, "缺少操作数"},
      {{}, "没有计算结果"},
      {{Op{K::Shared, 0, "gone"}}, "缺少共享变量"},
  };
  for (const auto& r : rows) {
    auto v = run_program(r.program, shared(), 0, 1, 1.0);
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().joined(), r.error);
  }
  // A program longer than the inline stack still runs.
  std::vector<Op> many(100, Op{K::Number, 1, {}});
  // No operator removes anything, so 100 values pile up. They are all 1, so the expected result
  // does not depend on which of them is returned.
  EXPECT_EQ(run_program(many, {}, 0, 1, std::nullopt).value(), 1.0);
}

// A four-byte message with a 16-bit little-endian signal at bit 0. The factor 0.5 makes the raw
// value twice the physical one, and the range 0 to 1000 gives the encoder a limit to enforce.
Db output_db() {
  Signal speed;
  speed.name = "Speed";
  speed.start = 0;
  speed.bits = 16;
  speed.little = true;
  speed.factor = 0.5;
  speed.min = 0;
  speed.max = 1000;
  Message m;
  m.key = {1, 0x300, false};
  m.name = "Drive";
  m.len = 4;
  m.fields = {speed};
  Db db;
  db.messages = {m};
  return db;
}

// The empty first field means that no shared variable is written. An empty `signal` selects output
// to the payload byte at index `byte`.
kv::Formula formula(std::string expression, std::string signal = "", uint64_t byte = 0) {
  return kv::Formula{"", 0, std::move(expression), std::move(signal), byte};
}

TEST(FormulaOutput, ByteMustBeAWholeNumberFrom0To255) {
  struct Row {
    std::string expression;
    std::string result;  // the payload as hex, or the error
  } rows[] = {
      {"255.0", "00 FF 00 00"},
      {"0", "00 00 00 00"},
      {"255.5", "输出字节必须是 0–255 整数，实测 255.5"},
      {"-1", "输出字节必须是 0–255 整数，实测 -1"},
      {"256", "输出字节必须是 0–255 整数，实测 256"},
      {"0.1/1000", "输出字节必须是 0–255 整数，实测 0.0001"},
  };
  for (const auto& r : rows) {
    // An empty database is enough here, because output to a byte needs no message. Index 1 is used
    // so that a write to the wrong position would show up in the hex text.
    auto compiled =
        compile_formula(formula(r.expression, "", 1), Db{}, {1, 0x300, false}, 4, {}, false);
    ASSERT_TRUE(compiled) << compiled.error().joined();
    std::vector<uint8_t> payload(4, 0);
    auto v = evaluate_formula(*compiled, {}, 0, 1, std::nullopt, payload);
    char hex[16];
    std::snprintf(hex, sizeof hex, "%02X %02X %02X %02X", payload[0], payload[1], payload[2],
                  payload[3]);
    EXPECT_EQ(v ? std::string(hex) : v.error().joined(), r.result) << r.expression;
  }
}

// At ms 50 the formula gives 100, which is returned as the physical value, while the payload
// receives the raw 100 / 0.5 = 200 in its low byte. At ms 600 the value 1200 exceeds the signal's
// maximum of 1000.
TEST(FormulaOutput, SignalIsEncodedWithTheMessageCopy) {
  const Db db = output_db();
  auto compiled = compile_formula(formula("ms * 2", "Speed"), db, {1, 0x300, false}, 4, {}, false);
  ASSERT_TRUE(compiled) << compiled.error().joined();
  std::vector<uint8_t> payload(4, 0);
  EXPECT_EQ(evaluate_formula(*compiled, {}, 50, 1, std::nullopt, payload).value(), 100.0);
  EXPECT_EQ(payload, (std::vector<uint8_t>{200, 0, 0, 0}));
  // The encoder's own texts pass through.
  EXPECT_EQ(evaluate_formula(*compiled, {}, 600, 1, std::nullopt, payload).error().joined(),
            "Speed 数值越界");
}

// The key has to match in full, including the extended flag, and then the length has to match. A
// four-byte payload has indices 0 to 3, so byte 4 is the first one refused. The last row has a
// broken expression and an unknown signal together, and the expression's error wins.
TEST(FormulaOutput, CompileResolvesTheOutput) {
  const Db db = output_db();
  struct Row {
    std::string what;
    kv::Formula f;
    Key key;
    size_t len;
    std::string error;
  } rows[] = {
      {"no message", formula("1", "Speed"), {1, 0x301, false}, 4, "未找到输出 DBC"},
      {"extended key differs", formula("1", "Speed"), {1, 0x300, true}, 4, "未找到输出 DBC"},
      {"length differs", formula("1", "Speed"), {1, 0x300, false}, 8, "输出长度与 DBC 不符"},
      {"signal missing", formula("1", "Torque"), {1, 0x300, false}, 4, "找不到信号 Torque"},
      {"byte past the payload", formula("1", "", 4), {1, 0x300, false}, 4, "输出字节超过报文长度"},
      {"parse error first", formula("(", "Torque"), {1, 0x300, false}, 4, "表达式不完整"},
  };
  for (const auto& r : rows) {
    auto c = compile_formula(r.f, db, r.key, r.len, {}, false);
    ASSERT_FALSE(c) << r.what;
    EXPECT_EQ(c.error().joined(), r.error) << r.what;
  }
  // The database does hold a message for this key, yet the result carries none, since the output
  // goes to a byte.
  auto ok = compile_formula(kv::Formula{"torque", 5, "pedal", "", 3}, db, {1, 0x300, false}, 4,
                            shared(), false);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->variable, "torque");
  EXPECT_EQ(ok->initial, 5);
  EXPECT_EQ(ok->byte, 3u);
  EXPECT_FALSE(ok->message);
}

// A formula without a variable name succeeds and registers nothing. A second writer of a name is
// refused, and the first writer's initial value of 12.5 stays in place.
TEST(SharedVariables, OneWriterPerNameAndValidNames) {
  Variables vars;
  EXPECT_TRUE(register_variable(kv::Formula{"", 0, "1", "", 0}, vars));
  EXPECT_TRUE(vars.empty());
  EXPECT_TRUE(register_variable(kv::Formula{"speed", 12.5, "1", "", 0}, vars));
  EXPECT_EQ(vars.at("speed"), 12.5);
  EXPECT_EQ(register_variable(kv::Formula{"speed", 0, "1", "", 0}, vars).error().joined(),
            "共享变量只能由一个节点写入 · speed");
  EXPECT_EQ(vars.at("speed"), 12.5);
  // 32 characters is the longest name accepted; the list below tries 33.
  EXPECT_TRUE(register_variable(kv::Formula{std::string(32, 'a'), 0, "1", "", 0}, vars));
  EXPECT_TRUE(register_variable(kv::Formula{"a_1Z", 0, "1", "", 0}, vars));

  // The first three are names the language itself provides. The others break the form of a name: a
  // leading underscore or digit, too many characters, a hyphen, or letters outside ASCII.
  const std::string bad[] = {"count", "ms",  "input", "_x", "1a", std::string(33, 'a'),
                             "a-b",   "速度"};
  for (const auto& name : bad) {
    EXPECT_EQ(register_variable(kv::Formula{name, 0, "1", "", 0}, vars).error().joined(),
              "变量名或初值无效 · " + name);
  }
  // An initial value must be finite, and a refused variable must not be left in the table.
  EXPECT_EQ(register_variable(kv::Formula{"x", NAN, "1", "", 0}, vars).error().joined(),
            "变量名或初值无效 · x");
  EXPECT_EQ(register_variable(kv::Formula{"y", INFINITY, "1", "", 0}, vars).error().joined(),
            "变量名或初值无效 · y");
  EXPECT_FALSE(vars.contains("x"));
}

}  // namespace
}  // namespace kv::engine
