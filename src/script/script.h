// The event-script interpreter: a subset of the Rhai language, compiled once into a tree with
// resolved variable slots and run many times, each run bounded in operations, call depth,
// nesting and value sizes. It knows nothing of the bench: the host registers its functions by
// name and arity, and hands each run the values `state` and `event`.
//
//   auto p = compile("state.n += event.n;", {});                   // -> Program
//   run(**p, Value::map({{"n", 1}}), Value::map({{"n", 2}}));      // -> #{"n": 3}
//   compile("let x = 1 +;", {})   // -> "expected an expression, found ';' at 1:12"
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/error.h"
#include "json/value.h"
#include "script/value.h"

namespace kv::script {

// The fixed limits of every program.
struct Limits {
  static constexpr uint64_t operations = 20'000;
  static constexpr size_t call_depth = 16;
  static constexpr size_t expr_depth = 32;
  static constexpr size_t function_expr_depth = 16;
  static constexpr uint64_t string_bytes = 16'384;
  static constexpr uint64_t array_elements = 4'096;
  static constexpr uint64_t map_entries = 256;
};

// A function of the host, called by scripts as `name(args...)` with exactly `arity` arguments.
// Its error ends the run with that error's text; it returns the unit value otherwise.
struct HostFunction {
  std::string name;
  size_t arity = 0;
  std::function<Result<void>(std::span<const Value>)> call;
};

class Program;

// JSON into script values one to one: integers to i64, floats to f64 (integral ones to i64),
// null to the unit value. An integer beyond i64 is an error.
Result<Value> from_json(const json::Value& v);
// Script values into JSON: the unit value to null, maps to objects.
json::Value to_json(const Value& v);
Value empty_map();

// Compiles a source; the error is the interpreter's message with its line:column.
Result<std::shared_ptr<const Program>> compile(std::string_view source,
                                               std::span<const HostFunction> hosts);

// One run from the top in a fresh scope holding `state` then `event`; returns the final value of
// `state` (the latest top-level `state` if the script declared one). The error is the
// interpreter's message with its line:column, or a host function's error text unchanged.
Result<Value> run(const Program& program, Value state, Value event);

std::optional<int64_t> as_int(const Value& v);
std::optional<double> as_float(const Value& v);
std::optional<std::string_view> as_text(const Value& v);
std::optional<bool> as_bool(const Value& v);

}  // namespace kv::script
