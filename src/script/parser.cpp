#include "script/parser.h"

#include <fmt/format.h>

#include "script/builtins.h"

namespace kv::script {
namespace {

bool is_expression(NodeKind k) { return k <= NodeKind::Block; }

std::string_view describe(const Token& t) {
  switch (t.kind) {
    case Tok::End: return "end of script";
    case Tok::Ident: return "a name";
    case Tok::Int:
    case Tok::Float: return "a number";
    case Tok::String: return "a string";
    case Tok::LParen: return "'('";
    case Tok::RParen: return "')'";
    case Tok::LBracket: return "'['";
    case Tok::RBracket: return "']'";
    case Tok::LBrace: return "'{'";
    case Tok::RBrace: return "'}'";
    case Tok::MapOpen: return "'#{'";
    case Tok::Comma: return "','";
    case Tok::Semicolon: return "';'";
    case Tok::Colon: return "':'";
    case Tok::Dot: return "'.'";
    case Tok::Range: return "'..'";
    case Tok::RangeIncl: return "'..='";
    case Tok::Let: return "'let'";
    case Tok::Const: return "'const'";
    case Tok::If: return "'if'";
    case Tok::Else: return "'else'";
    case Tok::While: return "'while'";
    case Tok::Loop: return "'loop'";
    case Tok::For: return "'for'";
    case Tok::In: return "'in'";
    case Tok::Break: return "'break'";
    case Tok::Continue: return "'continue'";
    case Tok::Return: return "'return'";
    case Tok::Fn: return "'fn'";
    case Tok::True: return "'true'";
    case Tok::False: return "'false'";
    default: return "an operator";
  }
}

// Compound assignment tokens and the operator each applies.
std::optional<Op> compound_op(Tok t) {
  switch (t) {
    case Tok::PlusEq: return Op::Add;
    case Tok::MinusEq: return Op::Sub;
    case Tok::StarEq: return Op::Mul;
    case Tok::SlashEq: return Op::Div;
    case Tok::PercentEq: return Op::Mod;
    case Tok::ShlEq: return Op::Shl;
    case Tok::ShrEq: return Op::Shr;
    case Tok::AmpEq: return Op::BitAnd;
    case Tok::PipeEq: return Op::BitOr;
    case Tok::CaretEq: return Op::BitXor;
    default: return std::nullopt;
  }
}

// Binary operator levels, loosest first; OrOr and AndAnd make And/Or nodes, the rest Chains.
constexpr int kLevels = 7;
std::optional<Op> level_op(int level, Tok t, bool& logical) {
  logical = false;
  switch (level) {
    case 0:
      if (t == Tok::OrOr) return logical = true, Op::BitOr;
      if (t == Tok::Pipe) return Op::BitOr;
      if (t == Tok::Caret) return Op::BitXor;
      break;
    case 1:
      if (t == Tok::AndAnd) return logical = true, Op::BitAnd;
      if (t == Tok::Amp) return Op::BitAnd;
      break;
    case 2:
      if (t == Tok::Eq) return Op::Eq;
      if (t == Tok::Ne) return Op::Ne;
      break;
    case 3:
      if (t == Tok::Lt) return Op::Lt;
      if (t == Tok::Le) return Op::Le;
      if (t == Tok::Gt) return Op::Gt;
      if (t == Tok::Ge) return Op::Ge;
      break;
    case 4:
      if (t == Tok::Plus) return Op::Add;
      if (t == Tok::Minus) return Op::Sub;
      break;
    case 5:
      if (t == Tok::Star) return Op::Mul;
      if (t == Tok::Slash) return Op::Div;
      if (t == Tok::Percent) return Op::Mod;
      break;
    case 6:
      if (t == Tok::Shl) return Op::Shl;
      if (t == Tok::Shr) return Op::Shr;
      break;
  }
  return std::nullopt;
}

class Parser {
 public:
  Parser(std::vector<Token> tokens, std::span<const HostFunction> hosts, Program& prog)
      : t_(std::move(tokens)), hosts_(hosts), prog_(prog) {}

  Result<void> run() {
    KV_CHECK(declare_functions());
    scope_.push_back({"state", 0, false});
    scope_.push_back({"event", 1, false});
    next_slot_ = 2;
    max_slot_ = 2;
    while (!at(Tok::End)) {
      if (accept(Tok::Semicolon)) continue;
      if (at(Tok::Fn)) {
        KV_CHECK(function());
        continue;
      }
      Node s;
      bool needs_end = false;
      KV_CHECK(statement(s, needs_end, true));
      if (needs_end && !accept(Tok::Semicolon) && !at(Tok::End)) KV_CHECK(expected_end());
      if (!needs_end) accept(Tok::Semicolon);
      prog_.top.push_back(std::move(s));
    }
    prog_.top_frame = max_slot_;
    return {};
  }

 private:
  struct Var {
    std::string name;
    uint32_t slot;
    bool constant;
  };
  struct Sig {
    std::string name;
    size_t arity;
  };

  const Token& cur() const { return t_[i_]; }
  bool at(Tok k) const { return t_[i_].kind == k; }
  bool accept(Tok k) {
    if (!at(k)) return false;
    ++i_;
    return true;
  }
  std::unexpected<Error> error(std::string_view msg, Pos p) const { return fail(at_text(msg, p)); }
  static std::string at_text(std::string_view msg, Pos p) { return kv::script::at(msg, p); }
  std::unexpected<Error> unexpected(std::string_view wanted) const {
    if (at(Tok::Assign) || compound_op(cur().kind))
      return error("assignment is a statement, not an expression", cur().pos);
    return error(fmt::format("expected {}, found {}", wanted, describe(cur())), cur().pos);
  }
  Result<void> expect(Tok k, std::string_view wanted) {
    if (!accept(k)) return unexpected(wanted);
    return {};
  }
  Result<void> expected_end() const {
    if (at(Tok::Range) || at(Tok::RangeIncl))
      return error("a range is only allowed in a for loop", cur().pos);
    if (at(Tok::Assign) || compound_op(cur().kind))
      return error("assignment is a statement, not an expression", cur().pos);
    return unexpected("';'");
  }

  // One level deeper; refused past the limit before the caller descends.
  Result<void> enter(Pos p) {
    if (++depth_ > limit_) {
      return error(fmt::format("expression nested too deeply (more than {} levels{})", limit_,
                               in_function_ ? " in a function" : ""),
                   p);
    }
    return {};
  }
  void leave(size_t n = 1) { depth_ -= n; }

  // Functions may be called before their definition: their signatures come first.
  Result<void> declare_functions() {
    size_t braces = 0;
    for (size_t k = 0; k + 1 < t_.size(); ++k) {
      Tok kind = t_[k].kind;
      if (kind == Tok::LBrace || kind == Tok::MapOpen) ++braces;
      else if (kind == Tok::RBrace && braces > 0) --braces;
      else if (kind == Tok::Fn && braces == 0 && t_[k + 1].kind == Tok::Ident &&
               k + 2 < t_.size() && t_[k + 2].kind == Tok::LParen) {
        size_t arity = 0;
        size_t j = k + 3;
        while (j < t_.size() && t_[j].kind == Tok::Ident) {
          ++arity;
          ++j;
          if (j < t_.size() && t_[j].kind == Tok::Comma) ++j;
          else break;
        }
        const std::string& name = t_[k + 1].text;
        for (const Sig& s : sigs_) {
          if (s.name == name && s.arity == arity)
            return error(
                fmt::format("function '{}' with {} parameter(s) is defined twice", name, arity),
                t_[k + 1].pos);
        }
        sigs_.push_back({name, arity});
        prog_.functions.push_back({name, arity, 0, {}});
      }
    }
    return {};
  }

  Result<void> function() {
    Pos fn_pos = cur().pos;
    ++i_;  // fn
    if (!at(Tok::Ident)) return unexpected("a function name");
    std::string name = cur().text;
    ++i_;
    KV_CHECK(expect(Tok::LParen, "'('"));
    std::vector<std::string> params;
    while (at(Tok::Ident)) {
      for (const auto& p : params) {
        if (p == cur().text)
          return error(fmt::format("parameter '{}' is named twice", p), cur().pos);
      }
      params.push_back(cur().text);
      ++i_;
      if (!accept(Tok::Comma)) break;
    }
    KV_CHECK(expect(Tok::RParen, "')'"));
    size_t index = 0;
    while (index < sigs_.size() &&
           !(sigs_[index].name == name && sigs_[index].arity == params.size()))
      ++index;
    if (index == sigs_.size()) return error("function definition not understood", fn_pos);
    if (!at(Tok::LBrace)) return unexpected("'{'");

    // A function sees only its parameters, with its own nesting allowance.
    auto saved_scope = std::move(scope_);
    scope_.clear();
    size_t saved_next = next_slot_, saved_max = max_slot_, saved_depth = depth_;
    size_t saved_loops = loops_;
    next_slot_ = 0;
    for (const auto& p : params) scope_.push_back({p, static_cast<uint32_t>(next_slot_++), false});
    max_slot_ = next_slot_;
    depth_ = 0;
    limit_ = Limits::function_expr_depth;
    in_function_ = true;
    loops_ = 0;
    Node body;
    auto r = block_body(body);
    in_function_ = false;
    limit_ = Limits::expr_depth;
    depth_ = saved_depth;
    loops_ = saved_loops;
    Function& f = prog_.functions[index];
    f.frame = max_slot_;
    prog_.max_function_frame = std::max(prog_.max_function_frame, max_slot_);
    scope_ = std::move(saved_scope);
    next_slot_ = saved_next;
    max_slot_ = saved_max;
    KV_CHECK(r);
    f.body = std::move(body);
    return {};
  }

  uint32_t new_slot() {
    uint32_t s = static_cast<uint32_t>(next_slot_++);
    max_slot_ = std::max(max_slot_, next_slot_);
    return s;
  }

  const Var* lookup(std::string_view name) const {
    for (size_t k = scope_.size(); k-- > 0;) {
      if (scope_[k].name == name) return &scope_[k];
    }
    return nullptr;
  }

  // A statement; `needs_end` tells whether a ';' (or the end of the block) must follow.
  Result<void> statement(Node& s, bool& needs_end, bool top) {
    needs_end = true;
    s.pos = cur().pos;
    switch (cur().kind) {
      case Tok::Let:
      case Tok::Const: {
        bool constant = at(Tok::Const);
        ++i_;
        if (!at(Tok::Ident)) return unexpected("a variable name");
        std::string name = cur().text;
        ++i_;
        s.kind = NodeKind::Let;
        if (accept(Tok::Assign)) {
          s.kids.emplace_back();
          KV_CHECK(expression(s.kids.back()));
        } else if (constant) {
          return unexpected("'=' (a constant needs a value)");
        }
        // The name is visible only after its initialiser.
        s.a = new_slot();
        s.flag = top && name == "state";
        scope_.push_back({std::move(name), s.a, constant});
        return {};
      }
      case Tok::Fn: return error("functions can only be defined at the top level", cur().pos);
      // At the start of a statement these are statements: what follows them starts the next
      // one (`if a { } -1;` is two statements, as it reads).
      case Tok::If: needs_end = false; return if_expression(s);
      case Tok::LBrace: needs_end = false; return block(s);
      case Tok::While: {
        needs_end = false;
        ++i_;
        s.kind = NodeKind::While;
        s.kids.resize(2);
        KV_CHECK(enter(s.pos));
        KV_CHECK(expression(s.kids[0]));
        leave();
        ++loops_;
        auto r = block(s.kids[1]);
        --loops_;
        return r;
      }
      case Tok::Loop: {
        needs_end = false;
        ++i_;
        s.kind = NodeKind::Loop;
        s.kids.resize(1);
        ++loops_;
        auto r = block(s.kids[0]);
        --loops_;
        return r;
      }
      case Tok::For: return for_loop(s, needs_end);
      case Tok::Break:
      case Tok::Continue:
        if (loops_ == 0) return error(fmt::format("{} outside a loop", describe(cur())), cur().pos);
        s.kind = at(Tok::Break) ? NodeKind::Break : NodeKind::Continue;
        ++i_;
        return {};
      case Tok::Return:
        ++i_;
        s.kind = NodeKind::Return;
        if (!at(Tok::Semicolon) && !at(Tok::RBrace) && !at(Tok::End)) {
          s.kids.emplace_back();
          KV_CHECK(expression(s.kids.back()));
        }
        return {};
      default: break;
    }
    Node e;
    KV_CHECK(expression(e));
    std::optional<Op> op = compound_op(cur().kind);
    if (!op && !at(Tok::Assign)) {
      s = std::move(e);
      return {};
    }
    Pos assign_pos = cur().pos;
    ++i_;
    KV_CHECK(check_place(e, assign_pos));
    s.kind = NodeKind::Assign;
    s.pos = assign_pos;
    s.op = op ? static_cast<uint8_t>(*op) : kNoOp;
    s.kids.push_back(std::move(e));
    s.kids.emplace_back();
    return expression(s.kids.back());
  }

  // Only variables, their properties and their elements can be assigned or changed in place.
  Result<void> check_place(const Node& e, Pos p) const {
    const Node* n = &e;
    while (n->kind == NodeKind::Property || n->kind == NodeKind::Index) n = &n->kids[0];
    if (n->kind != NodeKind::Local)
      return error("only a variable, a property or an element can be assigned", p);
    for (size_t k = scope_.size(); k-- > 0;) {
      if (scope_[k].slot == n->a && scope_[k].constant)
        return error(fmt::format("constant '{}' cannot be changed", scope_[k].name), p);
    }
    return {};
  }
  static bool is_place(const Node& e) {
    const Node* n = &e;
    while (n->kind == NodeKind::Property || n->kind == NodeKind::Index) n = &n->kids[0];
    return n->kind == NodeKind::Local;
  }

  Result<void> for_loop(Node& s, bool& needs_end) {
    needs_end = false;
    ++i_;
    if (!at(Tok::Ident)) {
      if (at(Tok::LParen)) return error("'for' with an index variable is not supported", cur().pos);
      return unexpected("a loop variable");
    }
    std::string name = cur().text;
    ++i_;
    KV_CHECK(expect(Tok::In, "'in'"));
    KV_CHECK(enter(s.pos));
    Node from;
    KV_CHECK(expression(from));
    if (at(Tok::Range) || at(Tok::RangeIncl)) {
      s.kind = NodeKind::ForRange;
      s.flag = at(Tok::RangeIncl);
      ++i_;
      Node to;
      KV_CHECK(expression(to));
      s.kids.push_back(std::move(from));
      s.kids.push_back(std::move(to));
    } else {
      s.kind = NodeKind::For;
      s.kids.push_back(std::move(from));
    }
    leave();
    size_t mark = scope_.size();
    s.a = new_slot();
    scope_.push_back({std::move(name), s.a, false});
    s.kids.emplace_back();
    ++loops_;
    auto r = block(s.kids.back());
    --loops_;
    scope_.resize(mark);
    return r;
  }

  // '{' statements '}' one level deeper.
  Result<void> block(Node& b) {
    if (!at(Tok::LBrace)) return unexpected("'{'");
    KV_CHECK(enter(cur().pos));
    auto r = block_body(b);
    leave();
    return r;
  }

  Result<void> block_body(Node& b) {
    b.kind = NodeKind::Block;
    b.pos = cur().pos;
    KV_CHECK(expect(Tok::LBrace, "'{'"));
    size_t mark = scope_.size();
    b.a = static_cast<uint32_t>(next_slot_);
    while (!at(Tok::RBrace)) {
      if (at(Tok::End)) return unexpected("'}'");
      if (accept(Tok::Semicolon)) {
        b.flag = false;
        continue;
      }
      Node s;
      bool needs_end = false;
      KV_CHECK(statement(s, needs_end, false));
      bool value = is_expression(s.kind);
      if (needs_end) {
        if (accept(Tok::Semicolon)) value = false;
        else if (!at(Tok::RBrace)) KV_CHECK(expected_end());
      } else if (accept(Tok::Semicolon)) {
        value = false;
      }
      b.flag = value && at(Tok::RBrace);
      b.kids.push_back(std::move(s));
    }
    ++i_;
    b.b = static_cast<uint32_t>(next_slot_);
    scope_.resize(mark);
    // Slots are not handed out again: a later block gets fresh ones, and a block clears its own
    // when it ends.
    return {};
  }

  Result<void> expression(Node& out) { return binary(0, out); }

  Result<void> binary(int level, Node& out) {
    if (level == kLevels) return unary(out);
    KV_CHECK(binary(level + 1, out));
    NodeKind mine = NodeKind::Const;  // no node of this level yet
    size_t wraps = 0;
    for (;;) {
      bool logical = false;
      std::optional<Op> op = level_op(level, cur().kind, logical);
      if (!op) {
        leave(wraps);
        return {};
      }
      Pos p = cur().pos;
      ++i_;
      Node rhs;
      KV_CHECK(enter(p));
      KV_CHECK(binary(level + 1, rhs));
      leave();
      NodeKind want = logical ? (level == 0 ? NodeKind::Or : NodeKind::And) : NodeKind::Chain;
      if (mine != want) {
        // Alternating '||' and '|' nests the earlier part one level deeper.
        if (mine != NodeKind::Const) {
          KV_CHECK(enter(p));
          ++wraps;
        }
        Node n;
        n.kind = want;
        n.pos = p;
        n.kids.push_back(std::move(out));
        out = std::move(n);
        mine = want;
      }
      out.kids.push_back(std::move(rhs));
      if (want == NodeKind::Chain) out.ops.push_back(*op);
    }
  }

  Result<void> unary(Node& out) {
    Op op;
    switch (cur().kind) {
      case Tok::Minus: op = Op::Neg; break;
      case Tok::Bang: op = Op::Not; break;
      case Tok::Plus: op = Op::Plus; break;
      default: return postfix(out);
    }
    Pos p = cur().pos;
    ++i_;
    // The most negative integer is written as '-' and a literal one beyond the largest.
    if (op == Op::Neg && at(Tok::Int) && cur().int_overflow) {
      out.kind = NodeKind::Const;
      out.pos = p;
      out.value = Value(INT64_MIN);
      ++i_;
      return {};
    }
    out.kind = NodeKind::Unary;
    out.pos = p;
    out.op = static_cast<uint8_t>(op);
    out.kids.emplace_back();
    KV_CHECK(enter(p));
    KV_CHECK(unary(out.kids.back()));
    leave();
    return {};
  }

  Result<void> postfix(Node& out) {
    KV_CHECK(primary(out));
    size_t steps = 0;
    Result<void> r;
    for (;;) {
      if (at(Tok::Dot)) {
        Pos p = cur().pos;
        ++i_;
        if (!at(Tok::Ident)) {
          r = unexpected("a property or method name");
          break;
        }
        std::string name = cur().text;
        Pos name_pos = cur().pos;
        ++i_;
        if (r = enter(p); !r) break;
        ++steps;
        if (at(Tok::LParen)) {
          r = method(out, name, name_pos);
          if (!r) break;
          continue;
        }
        Node n;
        n.kind = NodeKind::Property;
        n.pos = name_pos;
        n.value = Value::text(std::move(name));
        n.kids.push_back(std::move(out));
        out = std::move(n);
      } else if (at(Tok::LBracket)) {
        Pos p = cur().pos;
        ++i_;
        if (r = enter(p); !r) break;
        ++steps;
        Node n;
        n.kind = NodeKind::Index;
        n.pos = p;
        n.kids.push_back(std::move(out));
        n.kids.emplace_back();
        if (r = expression(n.kids.back()); !r) break;
        if (r = expect(Tok::RBracket, "']'"); !r) break;
        out = std::move(n);
      } else {
        break;
      }
    }
    leave(steps);
    return r;
  }

  Result<void> method(Node& out, const std::string& name, Pos pos) {
    std::vector<Node> args;
    args.push_back(std::move(out));
    KV_CHECK(arguments(args));
    auto b = find_builtin(name, args.size());
    if (!b) {
      if (builtin_named(name))
        return error(fmt::format("method '{}' does not take {} argument(s)", name, args.size() - 1),
                     pos);
      return error(fmt::format("unknown method '{}'", name), pos);
    }
    Node n;
    n.kind = NodeKind::Builtin;
    n.pos = pos;
    n.a = *b;
    if (builtins()[*b].mutates && is_place(args[0])) {
      KV_CHECK(check_place(args[0], pos));
      n.flag = true;
    }
    n.kids = std::move(args);
    out = std::move(n);
    return {};
  }

  // '(' arguments ')', one level deeper.
  Result<void> arguments(std::vector<Node>& args) {
    Pos p = cur().pos;
    KV_CHECK(expect(Tok::LParen, "'('"));
    KV_CHECK(enter(p));
    while (!at(Tok::RParen)) {
      args.emplace_back();
      KV_CHECK(expression(args.back()));
      if (!accept(Tok::Comma)) break;
    }
    leave();
    return expect(Tok::RParen, "')' or ','");
  }

  Result<void> call(Node& out, const std::string& name, Pos pos) {
    std::vector<Node> args;
    KV_CHECK(arguments(args));
    out.pos = pos;
    for (size_t k = 0; k < sigs_.size(); ++k) {
      if (sigs_[k].name == name && sigs_[k].arity == args.size()) {
        out.kind = NodeKind::Call;
        out.a = static_cast<uint32_t>(k);
        out.kids = std::move(args);
        return {};
      }
    }
    for (size_t k = 0; k < hosts_.size(); ++k) {
      if (hosts_[k].name == name && hosts_[k].arity == args.size()) {
        out.kind = NodeKind::Host;
        out.a = static_cast<uint32_t>(k);
        out.kids = std::move(args);
        return {};
      }
    }
    if (auto b = find_builtin(name, args.size())) {
      out.kind = NodeKind::Builtin;
      out.a = *b;
      out.kids = std::move(args);
      return {};
    }
    bool known = builtin_named(name);
    for (const Sig& s : sigs_) known = known || s.name == name;
    for (const HostFunction& h : hosts_) known = known || h.name == name;
    if (known)
      return error(fmt::format("function '{}' does not take {} argument(s)", name, args.size()),
                   pos);
    return error(fmt::format("unknown function '{}'", name), pos);
  }

  Result<void> primary(Node& out) {
    const Token& t = cur();
    out.pos = t.pos;
    switch (t.kind) {
      case Tok::Int:
        if (t.int_overflow) return error("integer literal too large", t.pos);
        out.kind = NodeKind::Const;
        out.value = Value(t.int_value);
        ++i_;
        return {};
      case Tok::Float:
        out.kind = NodeKind::Const;
        out.value = Value(t.float_value);
        ++i_;
        return {};
      case Tok::String:
        out.kind = NodeKind::Const;
        out.value = Value::text(t.text);
        ++i_;
        return {};
      case Tok::True:
      case Tok::False:
        out.kind = NodeKind::Const;
        out.value = Value(t.kind == Tok::True);
        ++i_;
        return {};
      case Tok::Ident: {
        std::string name = t.text;
        ++i_;
        if (at(Tok::LParen)) return call(out, name, out.pos);
        const Var* v = lookup(name);
        if (!v) return error(fmt::format("undefined variable '{}'", name), out.pos);
        out.kind = NodeKind::Local;
        out.a = v->slot;
        return {};
      }
      case Tok::LParen: {
        Pos p = t.pos;
        ++i_;
        if (at(Tok::RParen)) {
          ++i_;
          out.kind = NodeKind::Const;  // ()
          return {};
        }
        KV_CHECK(enter(p));
        KV_CHECK(expression(out));
        leave();
        return expect(Tok::RParen, "')'");
      }
      case Tok::LBracket: {
        ++i_;
        out.kind = NodeKind::ArrayLit;
        KV_CHECK(enter(out.pos));
        while (!at(Tok::RBracket)) {
          out.kids.emplace_back();
          KV_CHECK(expression(out.kids.back()));
          if (!accept(Tok::Comma)) break;
        }
        leave();
        return expect(Tok::RBracket, "']' or ','");
      }
      case Tok::MapOpen: {
        ++i_;
        out.kind = NodeKind::MapLit;
        KV_CHECK(enter(out.pos));
        std::vector<Value> keys;
        while (!at(Tok::RBrace)) {
          if (!at(Tok::Ident) && !at(Tok::String)) return unexpected("a property name");
          std::string key = cur().text;
          for (const Value& k : keys) {
            if (k.get_text() == key)
              return error(fmt::format("property '{}' is given twice", key), cur().pos);
          }
          keys.push_back(Value::text(std::move(key)));
          ++i_;
          KV_CHECK(expect(Tok::Colon, "':'"));
          out.kids.emplace_back();
          KV_CHECK(expression(out.kids.back()));
          if (!accept(Tok::Comma)) break;
        }
        leave();
        out.value = Value::array(std::move(keys));
        return expect(Tok::RBrace, "'}' or ','");
      }
      case Tok::LBrace: return block(out);
      case Tok::If: return if_expression(out);
      case Tok::Pipe:
      case Tok::OrOr: return error("closures are not supported", t.pos);
      default: return unexpected("an expression");
    }
  }

  // if / else if / else, flattened into one node so that a long chain does not nest.
  Result<void> if_expression(Node& out) {
    out.kind = NodeKind::If;
    out.pos = cur().pos;
    for (;;) {
      ++i_;  // if
      Node cond;
      KV_CHECK(enter(out.pos));
      KV_CHECK(expression(cond));
      leave();
      out.kids.push_back(std::move(cond));
      out.kids.emplace_back();
      KV_CHECK(block(out.kids.back()));
      if (!accept(Tok::Else)) return {};
      if (at(Tok::If)) continue;
      out.flag = true;
      out.kids.emplace_back();
      return block(out.kids.back());
    }
  }

  std::vector<Token> t_;
  size_t i_ = 0;
  std::span<const HostFunction> hosts_;
  Program& prog_;
  std::vector<Sig> sigs_;
  std::vector<Var> scope_;
  size_t next_slot_ = 0;
  size_t max_slot_ = 0;
  size_t depth_ = 0;
  size_t limit_ = Limits::expr_depth;
  bool in_function_ = false;
  size_t loops_ = 0;
};

}  // namespace

Result<std::shared_ptr<const Program>> parse_program(std::string_view source,
                                                     std::span<const HostFunction> hosts) {
  auto tokens = KV_TRY(lex(source));
  auto prog = std::make_shared<Program>();
  prog->hosts.assign(hosts.begin(), hosts.end());
  Parser p(std::move(tokens), prog->hosts, *prog);
  KV_CHECK(p.run());
  return std::shared_ptr<const Program>(std::move(prog));
}

}  // namespace kv::script
