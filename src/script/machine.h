// One run of a compiled program: the slot stack, the operation count and the call depth. The
// evaluator recurses over the tree, whose depth the parser bounded, and through calls, whose
// depth it bounds here; control flow and errors travel as a Flow, never as exceptions.
//
// Operations: one per statement, per expression node (a literal, a variable, each property or
// index step, an operator chain, a block, ...), per loop pass and per call (on top of the call's
// node); built-ins one more per 64 elements or entries and per KiB of text they go through, and a
// shared container copied before a change one more per 64 of its elements. So `1;` costs two.
#pragma once

#include <string>

#include "script/builtins.h"
#include "script/program.h"

namespace kv::script {

class Machine {
 public:
  Machine(const Program& prog, Value* stack, size_t stack_size)
      : prog_(prog), stack_(stack), stack_size_(stack_size) {}

  // Runs the top level with `state` and `event` in slots 0 and 1.
  Result<Value> run_top();

  // For built-ins.
  Flow fail(std::string_view message);
  // Work proportional to a size: one operation per 64 elements or entries, per KiB of text.
  Flow charge_elements(uint64_t n) { return charge(n / 64); }
  Flow charge_bytes(uint64_t n) { return charge(n / 1024); }
  Flow charge(uint64_t n) {
    ops_ += n;
    return ops_ > Limits::operations ? too_many(pos_) : Flow::Normal;
  }
  // A fresh value within the size limits.
  Flow check_sizes(const Value& v);

 private:
  Flow too_many(Pos p);
  Flow fail_at(Pos p, std::string_view message);
  Flow count(Pos p) { return ++ops_ > Limits::operations ? too_many(p) : Flow::Normal; }

  Flow eval(const Node& n, Value& out);
  // A read-only view of the node's value: a slot or a member where possible, else `tmp`.
  Flow ref(const Node& n, const Value*& out, Value& tmp);
  Flow exec_block(const Node& n, Value& out);
  Flow exec_statement(const Node& n, Value& out);
  Flow eval_chain(const Node& n, Value& out);
  Flow eval_logic(const Node& n, Value& out);
  Flow eval_if(const Node& n, Value& out);
  Flow eval_array(const Node& n, Value& out);
  Flow eval_map(const Node& n, Value& out);
  Flow eval_call(const Node& n, Value& out);
  Flow eval_host(const Node& n, Value& out);
  Flow eval_builtin(const Node& n, Value& out);
  Flow member(const Node& n, const Value& base, const Value& key, const Value*& out);
  Flow condition(const Node& n, bool& out);
  Flow assign(const Node& n);
  Flow loop_while(const Node& n);
  Flow loop_forever(const Node& n);
  Flow loop_for(const Node& n);
  Flow loop_range(const Node& n);

  // Walks a place (variable, property, element) for a change; `change` gets the target value.
  template <class F> Flow change_place(const Node& place, bool create, F&& change);

 public:
  Flow binary(Op op, const Value& a, const Value& b, Value& out, Pos p);
  Flow unary(Op op, const Value& a, Value& out, Pos p);

 private:
  const Program& prog_;
  Value* stack_;
  size_t stack_size_;
  size_t base_ = 0;       // first slot of the current frame
  size_t frame_end_ = 0;  // one past the current frame's slots
  size_t depth_ = 0;      // active function calls
  uint64_t ops_ = 0;
  uint32_t state_slot_ = 0;
  Pos pos_;  // the position of the built-in being called, for its errors
  Value ret_;
  std::string error_;
  bool raw_error_ = false;  // a host's text, shown as it is

 public:
  const std::string& error() const { return error_; }
};

}  // namespace kv::script
