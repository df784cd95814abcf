// The built-in functions of event scripts, callable as `f(x, ...)` or as methods `x.f(...)`; a
// method call of a built-in that changes its receiver (`push`, `pop`, `insert`, `remove`,
// `clear`) changes the variable, property or element it names; called as a function it changes
// a copy.
//
// Texts count UTF-8 bytes (`len`, `index_of`, `sub_string`, which refuses to cut a character);
// indices below zero count from the end; `insert` clamps its index to the array, `remove` and
// `pop` give () when there is nothing there; `to_upper`/`to_lower` change ASCII letters,
// `trim` strips Unicode white space; `to_hex` writes lower-case digits of the 64-bit pattern;
// `floor` and `round` (half away from zero) keep integers as they are.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "script/value.h"

namespace kv::script {

class Machine;
enum class Flow : uint8_t { Normal, Break, Continue, Return, Fail };

struct Builtin {
  std::string_view name;
  uint8_t arity;  // the receiver included
  bool mutates;   // changes its first argument
  Flow (*call)(Machine& m, Value& self, std::span<Value> rest, Value& out);
};

std::span<const Builtin> builtins();
// Index into builtins() of the function with that name and arity.
std::optional<uint32_t> find_builtin(std::string_view name, size_t arity);
// Whether any built-in has that name (for a message naming the wrong argument count).
bool builtin_named(std::string_view name);

}  // namespace kv::script
