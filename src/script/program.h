// The compiled form of a script: a tree of nodes with variables resolved to frame slots and calls
// resolved to their function, host or built-in. Its nesting is bounded by the depth limits, so
// the interpreter's recursion over it is bounded too.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "script/lexer.h"
#include "script/script.h"
#include "script/value.h"

namespace kv::script {

enum class NodeKind : uint8_t {
  // expressions
  Const,     // value
  Local,     // slot a
  Property,  // kids[0].<value>
  Index,     // kids[0][kids[1]]
  Unary,     // op kids[0]
  Chain,     // kids[0] ops[0] kids[1] ops[1] ... (one precedence level, left to right)
  And,       // kids[0] && kids[1] && ...
  Or,        // kids[0] || kids[1] || ...
  ArrayLit,  // [kids...]
  MapLit,    // #{value[i]: kids[i]}  (value: array of key texts)
  Call,      // user function a (kids: arguments)
  Host,      // host function a
  Builtin,   // built-in a; flag: kids[0] is a place the call changes
  If,        // kids: cond, block, cond, block, ... [, else block]; flag: has else
  Block,     // kids: statements; flag: the last one's value is the block's; slots a..b
  // statements
  Let,       // slot a = kids[0] (or unit); flag: a top-level `state`
  Assign,    // kids[0] (place) op= kids[1]; op: an Op or kNoOp for plain '='
  While,     // kids[0] cond, kids[1] body
  Loop,      // kids[0] body
  For,       // slot a in kids[0]: kids[1] body
  ForRange,  // slot a in kids[0]..kids[1] (flag: inclusive): kids[2] body
  Break,
  Continue,
  Return,  // kids[0] value, if any
};

enum class Op : uint8_t {
  Add,
  Sub,
  Mul,
  Div,
  Mod,
  Shl,
  Shr,
  BitAnd,
  BitOr,
  BitXor,
  Eq,
  Ne,
  Lt,
  Le,
  Gt,
  Ge,
  Neg,
  Not,
  Plus,
};
inline constexpr uint8_t kNoOp = 0xFF;

struct Node {
  NodeKind kind = NodeKind::Const;
  bool flag = false;
  uint8_t op = kNoOp;
  Pos pos;
  uint32_t a = 0;
  uint32_t b = 0;
  Value value;
  std::vector<Node> kids;
  std::vector<Op> ops;
};

struct Function {
  std::string name;
  size_t arity = 0;
  size_t frame = 0;  // slots: parameters first
  Node body;         // a Block
};

class Program {
 public:
  std::vector<Node> top;  // top-level statements
  size_t top_frame = 2;   // slots: state, event, then the top level's variables
  std::vector<Function> functions;
  size_t max_function_frame = 0;
  std::vector<HostFunction> hosts;
};

}  // namespace kv::script
