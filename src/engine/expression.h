// The formula language of simulated nodes: arithmetic over 64-bit floats with `round`, `abs`,
// `min`, `max`, the scene time `ms`, the frame number `count`, the trigger's `input` and the
// scene's shared variables. A formula is compiled once when its job starts (into postfix
// operations) and evaluated for every frame the job builds.
//
//   1+2*3 -> 7     -2*3 -> -6     -7%3 -> -1     round(-2.5) -> -3     min(3, 5) -> 3
//   "1 2" -> "意外字符 · 2"     "max(3)" -> "需要两个参数"     1/0 -> "除零或数值溢出" (evaluation)
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "records/db.h"
#include "records/frame.h"
#include "records/task.h"

namespace kv::engine {

// The engine's shared variables: name to value.
using Variables = std::map<std::string, double>;

// One postfix operation.
struct Op {
  enum class Kind : uint8_t {
    Number,
    Ms,
    Count,
    Input,
    Shared,  // a shared variable, by `name`
    Negate,
    Round,
    Abs,
    Min,
    Max,
    Add,
    Subtract,
    Multiply,
    Divide,
    Remainder,
  };
  Kind kind = Kind::Number;
  double number = 0;  // Number
  std::string name;   // Shared

  friend bool operator==(const Op&, const Op&) = default;
};

// A formula ready to run: its program, the variable it writes and where its value goes: into the
// signal `signal` of `message` (a copy of the job's DBC message) when `message` is present, else
// into payload byte `byte`.
struct CompiledFormula {
  std::vector<Op> program;
  std::string variable;
  double initial = 0;
  std::optional<Message> message;
  std::string signal;
  uint64_t byte = 0;
};

// Nesting of parentheses, arguments, negations and right operands; level 20 is refused.
inline constexpr unsigned kMaxNesting = 20;
// Longest expression text, in bytes (ASCII only).
inline constexpr size_t kMaxExpression = 256;

// Compiles `formula.expression` and resolves its output against the first message of `db` with
// `key` (a signal output) or against the payload length (a byte output). `input_available` is
// true for jobs fired by frames; other names must be registered in `shared`.
Result<CompiledFormula> compile_formula(const Formula& formula, const Db& db, const Key& key,
                                        size_t payload_len, const Variables& shared,
                                        bool input_available);

// Parses `text` alone into postfix operations (the compiler's first two steps and the check for
// text left over), without resolving an output.
Result<std::vector<Op>> parse_expression(std::string_view text, const Variables& shared,
                                         bool input_available);

// Runs the program over `ms`, `count` and `input`, writes the result into `payload` (which has the
// job's payload length) and returns it.
Result<double> evaluate_formula(const CompiledFormula& formula, const Variables& shared,
                                uint64_t ms, uint64_t count, std::optional<double> input,
                                std::span<uint8_t> payload);

// Runs a program and returns its value without writing any output.
Result<double> run_program(std::span<const Op> program, const Variables& shared, uint64_t ms,
                           uint64_t count, std::optional<double> input);

// Registers the variable a node template's formula writes, with its initial value: an empty
// name shares nothing; "变量名或初值无效 · {}" for a bad name or a non-finite initial value;
// "共享变量只能由一个节点写入 · {}" when another template registered it already.
Result<void> register_variable(const Formula& formula, Variables& shared);

}  // namespace kv::engine
