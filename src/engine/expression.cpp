#include "engine/expression.h"

#include <fmt/format.h>

#include <cmath>

#include "core/number_text.h"
#include "db/codec.h"
#include "db/text.h"

namespace kv::engine {
namespace {

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_name_char(char c) { return is_letter(c) || is_digit(c) || c == '_'; }

// Binding strength of a binary operator character; 0 for any other character.
int precedence(char c) {
  switch (c) {
    case '+':
    case '-':
      return 1;
    case '*':
    case '/':
    case '%':
      return 2;
    default:
      return 0;
  }
}

Op::Kind binary_kind(char c) {
  switch (c) {
    case '+':
      return Op::Kind::Add;
    case '-':
      return Op::Kind::Subtract;
    case '*':
      return Op::Kind::Multiply;
    case '/':
      return Op::Kind::Divide;
    default:
      return Op::Kind::Remainder;
  }
}

// Precedence of a negation's operand: tighter than every binary operator.
constexpr int kNegation = 3;

struct Parser {
  std::string_view text;
  size_t pos = 0;
  const Variables& shared;
  bool input_available;
  std::vector<Op> program;

  void skip_blanks() {
    while (pos < text.size() && is_blank(text[pos])) ++pos;
  }
  // The next character after blanks, or '\0' at the end.
  char peek() {
    skip_blanks();
    return pos < text.size() ? text[pos] : '\0';
  }
  std::string rest() const { return std::string(text.substr(pos)); }

  void push(Op::Kind kind) { program.push_back(Op{kind, 0, {}}); }

  Result<void> expression(int min_precedence, unsigned level) {
    if (level >= kMaxNesting) return fail("表达式嵌套过深");
    KV_CHECK(operand(level));
    for (;;) {
      const char c = peek();
      const int p = precedence(c);
      if (p == 0 || p <= min_precedence) return {};
      ++pos;
      KV_CHECK(expression(p, level + 1));
      push(binary_kind(c));
    }
  }

  Result<void> operand(unsigned level) {
    skip_blanks();
    if (pos >= text.size()) return fail("表达式不完整");
    const char c = text[pos];
    if (c == '(') {
      ++pos;
      KV_CHECK(expression(0, level + 1));
      if (peek() != ')') return fail("缺少右括号");
      ++pos;
      return {};
    }
    if (c == '-') {
      ++pos;
      KV_CHECK(expression(kNegation, level + 1));
      push(Op::Kind::Negate);
      return {};
    }
    if (is_digit(c) || c == '.') return number();
    if (is_letter(c) || c == '_') return name(level);
    return fail(fmt::format("不支持的字符 · {}", rest()));
  }

  Result<void> number() {
    const size_t begin = pos;
    while (pos < text.size() && (is_digit(text[pos]) || text[pos] == '.')) ++pos;
    auto value = number_text::parse_float(text.substr(begin, pos - begin));
    if (!value) return std::unexpected(std::move(value).error().context("无效数值"));
    if (!std::isfinite(*value)) return fail("数值超出范围");
    program.push_back(Op{Op::Kind::Number, *value, {}});
    return {};
  }

  Result<void> name(unsigned level) {
    const size_t begin = pos;
    while (pos < text.size() && is_name_char(text[pos])) ++pos;
    const std::string_view word = text.substr(begin, pos - begin);
    if (peek() == '(') {
      ++pos;
      return call(word, level);
    }
    if (word == "ms") {
      push(Op::Kind::Ms);
    } else if (word == "count") {
      push(Op::Kind::Count);
    } else if (word == "input" && input_available) {
      push(Op::Kind::Input);
    } else if (word != "input" && shared.contains(std::string(word))) {
      program.push_back(Op{Op::Kind::Shared, 0, std::string(word)});
    } else {
      return fail(fmt::format("未知或不可用的变量 · {}", word));
    }
    return {};
  }

  // After "name(": the first argument is read before the name is looked at.
  Result<void> call(std::string_view function, unsigned level) {
    KV_CHECK(expression(0, level + 1));
    const bool unary = function == "round" || function == "abs";
    const bool binary = function == "min" || function == "max";
    if (!unary && !binary) return fail(fmt::format("不支持的函数 · {}", function));
    if (binary) {
      if (peek() != ',') return fail("需要两个参数");
      ++pos;
      KV_CHECK(expression(0, level + 1));
    }
    if (peek() != ')') return fail("函数参数或右括号错误");
    ++pos;
    if (function == "round") push(Op::Kind::Round);
    if (function == "abs") push(Op::Kind::Abs);
    if (function == "min") push(Op::Kind::Min);
    if (function == "max") push(Op::Kind::Max);
    return {};
  }
};

bool valid_variable_name(std::string_view name) {
  if (name.empty() || name.size() > 32 || !is_letter(name.front())) return false;
  for (char c : name)
    if (!is_name_char(c)) return false;
  return name != "count" && name != "input" && name != "ms";
}

// Most values a compiled program can hold at once; longer programs get a heap stack.
constexpr size_t kInlineStack = 64;

}  // namespace

Result<std::vector<Op>> parse_expression(std::string_view text, const Variables& shared,
                                         bool input_available) {
  if (text.size() > kMaxExpression) return fail("表达式仅支持最多 256 个 ASCII 字符");
  for (unsigned char c : text)
    if (c >= 0x80) return fail("表达式仅支持最多 256 个 ASCII 字符");
  Parser parser{text, 0, shared, input_available, {}};
  KV_CHECK(parser.expression(0, 0));
  parser.skip_blanks();
  if (parser.pos < text.size()) return fail(fmt::format("意外字符 · {}", parser.rest()));
  return std::move(parser.program);
}

Result<CompiledFormula> compile_formula(const Formula& formula, const Db& db, const Key& key,
                                        size_t payload_len, const Variables& shared,
                                        bool input_available) {
  CompiledFormula out;
  out.program = KV_TRY(parse_expression(formula.expression, shared, input_available));
  out.variable = formula.variable;
  out.initial = formula.initial;
  if (!formula.signal.empty()) {
    const Message* message = codec::find_message(db.messages, key);
    if (!message) return fail("未找到输出 DBC");
    if (message->len != payload_len) return fail("输出长度与 DBC 不符");
    KV_TRY(codec::find_signal(*message, formula.signal));
    out.message = *message;
    out.signal = formula.signal;
  } else {
    if (formula.byte >= payload_len) return fail("输出字节超过报文长度");
    out.byte = formula.byte;
  }
  return out;
}

namespace {

// Runs the program over a stack with room for every value it can hold. Values read from the
// clock and the frame counter are finite; every other value pushed is checked.
Result<double> run_on(std::span<const Op> program, double* stack, const Variables& shared,
                      double ms, double count, std::optional<double> input) {
  size_t depth = 0;
  auto unary = [&](auto f) -> bool {
    if (depth < 1) return false;
    stack[depth - 1] = f(stack[depth - 1]);
    return true;
  };
  auto binary = [&](auto f) -> bool {
    if (depth < 2) return false;
    --depth;
    stack[depth - 1] = f(stack[depth - 1], stack[depth]);
    return true;
  };
  for (const Op& op : program) {
    bool ok = true;
    switch (op.kind) {
      case Op::Kind::Number:
        stack[depth++] = op.number;
        break;
      case Op::Kind::Ms:
        stack[depth++] = ms;
        continue;
      case Op::Kind::Count:
        stack[depth++] = count;
        continue;
      case Op::Kind::Input:
        if (!input) return fail("触发帧缺少输入");
        stack[depth++] = *input;
        break;
      case Op::Kind::Shared: {
        auto it = shared.find(op.name);
        if (it == shared.end()) return fail("缺少共享变量");
        stack[depth++] = it->second;
        break;
      }
      case Op::Kind::Negate:
        ok = unary([](double a) { return -a; });
        break;
      case Op::Kind::Round:
        ok = unary([](double a) { return std::round(a); });
        break;
      case Op::Kind::Abs:
        ok = unary([](double a) { return std::fabs(a); });
        break;
      case Op::Kind::Min:
        ok = binary([](double a, double b) { return b < a ? b : a; });
        break;
      case Op::Kind::Max:
        ok = binary([](double a, double b) { return a < b ? b : a; });
        break;
      case Op::Kind::Add:
        ok = binary([](double a, double b) { return a + b; });
        break;
      case Op::Kind::Subtract:
        ok = binary([](double a, double b) { return a - b; });
        break;
      case Op::Kind::Multiply:
        ok = binary([](double a, double b) { return a * b; });
        break;
      case Op::Kind::Divide:
        ok = binary([](double a, double b) { return a / b; });
        break;
      case Op::Kind::Remainder:
        ok = binary([](double a, double b) { return std::fmod(a, b); });
        break;
    }
    if (!ok) return fail("缺少操作数");
    if (!std::isfinite(stack[depth - 1])) return fail("除零或数值溢出");
  }
  if (depth == 0) return fail("没有计算结果");
  return stack[depth - 1];
}

}  // namespace

Result<double> run_program(std::span<const Op> program, const Variables& shared, uint64_t ms,
                           uint64_t count, std::optional<double> input) {
  // A program never holds more values than it has operations.
  if (program.size() <= kInlineStack) {
    double stack[kInlineStack];
    return run_on(program, stack, shared, static_cast<double>(ms), static_cast<double>(count),
                  input);
  }
  std::vector<double> stack(program.size());
  return run_on(program, stack.data(), shared, static_cast<double>(ms), static_cast<double>(count),
                input);
}

Result<double> evaluate_formula(const CompiledFormula& formula, const Variables& shared,
                                uint64_t ms, uint64_t count, std::optional<double> input,
                                std::span<uint8_t> payload) {
  const double value = KV_TRY(run_program(formula.program, shared, ms, count, input));
  if (formula.message) {
    KV_CHECK(codec::encode_signal(*formula.message, formula.signal, payload, value));
    return value;
  }
  if (!(value >= 0 && value <= 255 && static_cast<double>(static_cast<int>(value)) == value))
    return fail(fmt::format("输出字节必须是 0–255 整数，实测 {}", db_text::plain_number(value)));
  KV_INVARIANT(formula.byte < payload.size());
  payload[formula.byte] = static_cast<uint8_t>(value);
  return value;
}

Result<void> register_variable(const Formula& formula, Variables& shared) {
  if (formula.variable.empty()) return {};
  if (!valid_variable_name(formula.variable) || !std::isfinite(formula.initial))
    return fail(fmt::format("变量名或初值无效 · {}", formula.variable));
  if (!shared.emplace(formula.variable, formula.initial).second)
    return fail(fmt::format("共享变量只能由一个节点写入 · {}", formula.variable));
  return {};
}

}  // namespace kv::engine
