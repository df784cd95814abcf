#include "script/machine.h"

#include <fmt/format.h>
#include <array>
#include <cmath>

namespace kv::script {

namespace {

const Value kUnit{};

std::string_view op_text(Op op) {
  switch (op) {
    case Op::Add: return "+";
    case Op::Sub: return "-";
    case Op::Mul: return "*";
    case Op::Div: return "/";
    case Op::Mod: return "%";
    case Op::Shl: return "<<";
    case Op::Shr: return ">>";
    case Op::BitAnd: return "&";
    case Op::BitOr: return "|";
    case Op::BitXor: return "^";
    case Op::Eq: return "==";
    case Op::Ne: return "!=";
    case Op::Lt: return "<";
    case Op::Le: return "<=";
    case Op::Gt: return ">";
    case Op::Ge: return ">=";
    case Op::Neg: return "-";
    case Op::Not: return "!";
    case Op::Plus: return "+";
  }
  return "?";
}

bool is_number(const Value& v) { return v.kind() == Kind::Int || v.kind() == Kind::Float; }
double number(const Value& v) {
  return v.kind() == Kind::Int ? static_cast<double>(v.get_int()) : v.get_float();
}

// Arguments of a call, kept on the C++ stack for the usual few.
class Args {
 public:
  explicit Args(size_t n) : n_(n) {
    if (n > small_.size()) big_.resize(n);
  }
  Value* data() { return n_ > small_.size() ? big_.data() : small_.data(); }
  size_t size() const { return n_; }
  std::span<Value> span() { return {data(), n_}; }

 private:
  size_t n_;
  std::array<Value, 4> small_;
  std::vector<Value> big_;
};

}  // namespace

Result<Value> Machine::run_top() {
  base_ = 0;
  frame_end_ = prog_.top_frame;
  Value scratch;
  for (const Node& s : prog_.top) {
    Flow f = exec_statement(s, scratch);
    if (f == Flow::Fail) return kv::fail(error_);
    if (f == Flow::Return) break;
  }
  return std::move(stack_[state_slot_]);
}

Flow Machine::fail(std::string_view message) { return fail_at(pos_, message); }

Flow Machine::fail_at(Pos p, std::string_view message) {
  error_ = at(message, p);
  return Flow::Fail;
}

Flow Machine::too_many(Pos p) {
  return fail_at(p, fmt::format("too many operations (more than {})", Limits::operations));
}

Flow Machine::check_sizes(const Value& v) {
  Sizes s = v.sizes();
  if (s.bytes > Limits::string_bytes)
    return fail(fmt::format("text longer than {} bytes", Limits::string_bytes));
  if (s.elements > Limits::array_elements)
    return fail(fmt::format("array larger than {} elements", Limits::array_elements));
  if (s.entries > Limits::map_entries)
    return fail(fmt::format("map larger than {} entries", Limits::map_entries));
  return Flow::Normal;
}

Flow Machine::exec_statement(const Node& n, Value& out) {
  if (Flow fl = count(n.pos); fl != Flow::Normal) return fl;
  switch (n.kind) {
    case NodeKind::Let: {
      Value v;
      if (!n.kids.empty()) {
        if (Flow fl = eval(n.kids[0], v); fl != Flow::Normal) return fl;
      }
      stack_[base_ + n.a] = std::move(v);
      if (n.flag) state_slot_ = n.a;
      return Flow::Normal;
    }
    case NodeKind::Assign: return assign(n);
    case NodeKind::While: return loop_while(n);
    case NodeKind::Loop: return loop_forever(n);
    case NodeKind::For: return loop_for(n);
    case NodeKind::ForRange: return loop_range(n);
    case NodeKind::Break: return Flow::Break;
    case NodeKind::Continue: return Flow::Continue;
    case NodeKind::Return: {
      Value v;
      if (!n.kids.empty()) {
        // A return inside the value (an `if` that returns) wins over this one.
        if (Flow fl = eval(n.kids[0], v); fl != Flow::Normal) return fl;
      }
      ret_ = std::move(v);
      return Flow::Return;
    }
    default: return eval(n, out);
  }
}

Flow Machine::exec_block(const Node& n, Value& out) {
  if (Flow fl = count(n.pos); fl != Flow::Normal) return fl;
  Flow f = Flow::Normal;
  for (const Node& s : n.kids) {
    f = exec_statement(s, out);
    if (f != Flow::Normal) break;
  }
  if (f == Flow::Normal && !n.flag) out = Value();
  // The block's variables end with it.
  for (uint32_t k = n.a; k < n.b; ++k) stack_[base_ + k] = Value();
  return f;
}

Flow Machine::eval(const Node& n, Value& out) {
  switch (n.kind) {
    case NodeKind::Const:
      if (Flow fl = count(n.pos); fl != Flow::Normal) return fl;
      out = n.value;
      return Flow::Normal;
    case NodeKind::Local:
    case NodeKind::Property:
    case NodeKind::Index: {
      const Value* p = nullptr;
      Value tmp;
      if (Flow fl = ref(n, p, tmp); fl != Flow::Normal) return fl;
      if (p == &tmp) out = std::move(tmp);
      else out = *p;
      return Flow::Normal;
    }
    case NodeKind::Block: return exec_block(n, out);
    default: break;
  }
  if (Flow fl = count(n.pos); fl != Flow::Normal) return fl;
  switch (n.kind) {
    case NodeKind::Unary: {
      const Value* a = nullptr;
      Value tmp;
      if (Flow fl = ref(n.kids[0], a, tmp); fl != Flow::Normal) return fl;
      return unary(static_cast<Op>(n.op), *a, out, n.pos);
    }
    case NodeKind::Chain: return eval_chain(n, out);
    case NodeKind::And:
    case NodeKind::Or: return eval_logic(n, out);
    case NodeKind::ArrayLit: return eval_array(n, out);
    case NodeKind::MapLit: return eval_map(n, out);
    case NodeKind::Call: return eval_call(n, out);
    case NodeKind::Host: return eval_host(n, out);
    case NodeKind::Builtin: return eval_builtin(n, out);
    case NodeKind::If: return eval_if(n, out);
    default: return fail_at(n.pos, "statement used as a value");
  }
}

Flow Machine::ref(const Node& n, const Value*& out, Value& tmp) {
  switch (n.kind) {
    case NodeKind::Local:
      if (Flow fl = count(n.pos); fl != Flow::Normal) return fl;
      out = &stack_[base_ + n.a];
      return Flow::Normal;
    case NodeKind::Property: {
      if (Flow fl = count(n.pos); fl != Flow::Normal) return fl;
      const Value* base = nullptr;
      if (Flow fl = ref(n.kids[0], base, tmp); fl != Flow::Normal) return fl;
      if (base->kind() != Kind::Map) {
        return fail_at(n.pos, fmt::format("cannot read property '{}' of {}", n.value.get_text(),
                                          type_name(base->kind())));
      }
      const Value* found = base->find(n.value.get_text());
      out = found ? found : &kUnit;
      return Flow::Normal;
    }
    case NodeKind::Index: {
      if (Flow fl = count(n.pos); fl != Flow::Normal) return fl;
      const Node& index = n.kids[1];
      const Value* base = nullptr;
      const Value* key = nullptr;
      Value key_tmp;
      if (index.kind == NodeKind::Const || index.kind == NodeKind::Local) {
        // Reading a constant or a variable changes nothing, so the base may be borrowed.
        if (Flow fl = ref(n.kids[0], base, tmp); fl != Flow::Normal) return fl;
        if (Flow fl = ref(index, key, key_tmp); fl != Flow::Normal) return fl;
      } else {
        Value owned;
        if (Flow fl = eval(n.kids[0], owned); fl != Flow::Normal) return fl;
        tmp = std::move(owned);
        base = &tmp;
        if (Flow fl = eval(index, key_tmp); fl != Flow::Normal) return fl;
        key = &key_tmp;
      }
      return member(n, *base, *key, out);
    }
    default:
      if (Flow fl = eval(n, tmp); fl != Flow::Normal) return fl;
      out = &tmp;
      return Flow::Normal;
  }
}

Flow Machine::member(const Node& n, const Value& base, const Value& key, const Value*& out) {
  if (base.kind() == Kind::Array) {
    if (key.kind() != Kind::Int)
      return fail_at(n.pos,
                     fmt::format("array index must be an integer, not {}", type_name(key.kind())));
    auto items = base.get_array();
    int64_t i = key.get_int();
    int64_t len = static_cast<int64_t>(items.size());
    int64_t at_index = i < 0 ? len + i : i;
    if (at_index < 0 || at_index >= len)
      return fail_at(n.pos, fmt::format("index {} out of bounds for an array of {}", i, len));
    out = &items[static_cast<size_t>(at_index)];
    return Flow::Normal;
  }
  if (base.kind() == Kind::Map) {
    if (key.kind() != Kind::String)
      return fail_at(n.pos,
                     fmt::format("map index must be a string, not {}", type_name(key.kind())));
    const Value* found = base.find(key.get_text());
    out = found ? found : &kUnit;
    return Flow::Normal;
  }
  if (base.kind() == Kind::String) return fail_at(n.pos, "indexing a string is not supported");
  return fail_at(n.pos, fmt::format("cannot index {}", type_name(base.kind())));
}

Flow Machine::condition(const Node& n, bool& out) {
  const Value* v = nullptr;
  Value tmp;
  if (Flow fl = ref(n, v, tmp); fl != Flow::Normal) return fl;
  if (v->kind() != Kind::Bool)
    return fail_at(n.pos, fmt::format("condition must be bool, not {}", type_name(v->kind())));
  out = v->get_bool();
  return Flow::Normal;
}

Flow Machine::eval_chain(const Node& n, Value& out) {
  Value acc;
  if (Flow fl = eval(n.kids[0], acc); fl != Flow::Normal) return fl;
  for (size_t k = 0; k < n.ops.size(); ++k) {
    const Value* rhs = nullptr;
    Value tmp;
    if (Flow fl = ref(n.kids[k + 1], rhs, tmp); fl != Flow::Normal) return fl;
    Value r;
    if (Flow fl = binary(n.ops[k], acc, *rhs, r, n.kids[k + 1].pos); fl != Flow::Normal) return fl;
    acc = std::move(r);
  }
  out = std::move(acc);
  return Flow::Normal;
}

Flow Machine::eval_logic(const Node& n, Value& out) {
  const bool is_and = n.kind == NodeKind::And;
  for (const Node& k : n.kids) {
    const Value* v = nullptr;
    Value tmp;
    if (Flow fl = ref(k, v, tmp); fl != Flow::Normal) return fl;
    if (v->kind() != Kind::Bool) {
      return fail_at(k.pos, fmt::format("operand of '{}' must be bool, not {}",
                                        is_and ? "&&" : "||", type_name(v->kind())));
    }
    if (v->get_bool() != is_and) {
      out = Value(!is_and);
      return Flow::Normal;
    }
  }
  out = Value(is_and);
  return Flow::Normal;
}

Flow Machine::eval_if(const Node& n, Value& out) {
  size_t pairs = (n.kids.size() - (n.flag ? 1 : 0)) / 2;
  for (size_t k = 0; k < pairs; ++k) {
    bool c = false;
    if (Flow fl = condition(n.kids[2 * k], c); fl != Flow::Normal) return fl;
    if (c) return exec_block(n.kids[2 * k + 1], out);
  }
  if (n.flag) return exec_block(n.kids.back(), out);
  out = Value();
  return Flow::Normal;
}

Flow Machine::eval_array(const Node& n, Value& out) {
  std::vector<Value> items(n.kids.size());
  for (size_t k = 0; k < n.kids.size(); ++k) {
    if (Flow fl = eval(n.kids[k], items[k]); fl != Flow::Normal) return fl;
  }
  out = Value::array(std::move(items));
  pos_ = n.pos;
  return check_sizes(out);
}

Flow Machine::eval_map(const Node& n, Value& out) {
  std::vector<std::pair<std::string, Value>> entries(n.kids.size());
  auto keys = n.value.get_array();
  for (size_t k = 0; k < n.kids.size(); ++k) {
    entries[k].first = std::string(keys[k].get_text());
    if (Flow fl = eval(n.kids[k], entries[k].second); fl != Flow::Normal) return fl;
  }
  out = Value::map(std::move(entries));
  pos_ = n.pos;
  return check_sizes(out);
}

Flow Machine::eval_call(const Node& n, Value& out) {
  if (Flow fl = count(n.pos); fl != Flow::Normal) return fl;
  const Function& fn = prog_.functions[n.a];
  Args args(n.kids.size());
  for (size_t k = 0; k < n.kids.size(); ++k) {
    if (Flow fl = eval(n.kids[k], args.data()[k]); fl != Flow::Normal) return fl;
  }
  if (depth_ >= Limits::call_depth) {
    return fail_at(
        n.pos, fmt::format("function calls nested too deeply (more than {})", Limits::call_depth));
  }
  if (frame_end_ + fn.frame > stack_size_) return fail_at(n.pos, "internal error: frame stack");
  size_t saved_base = base_, saved_end = frame_end_;
  base_ = frame_end_;
  frame_end_ = base_ + fn.frame;
  for (size_t k = 0; k < args.size(); ++k) stack_[base_ + k] = std::move(args.data()[k]);
  ++depth_;
  Value result;
  Flow f = exec_block(fn.body, result);
  --depth_;
  for (size_t k = base_; k < frame_end_; ++k) stack_[k] = Value();
  base_ = saved_base;
  frame_end_ = saved_end;
  if (f == Flow::Fail) return f;
  if (f == Flow::Return) result = std::move(ret_);
  out = std::move(result);
  return Flow::Normal;
}

Flow Machine::eval_host(const Node& n, Value& out) {
  if (Flow fl = count(n.pos); fl != Flow::Normal) return fl;
  Args args(n.kids.size());
  for (size_t k = 0; k < n.kids.size(); ++k) {
    if (Flow fl = eval(n.kids[k], args.data()[k]); fl != Flow::Normal) return fl;
  }
  const HostFunction& h = prog_.hosts[n.a];
  auto r = h.call(std::span<const Value>(args.data(), args.size()));
  if (!r) {
    // The host's own text, as it stands: it is a message for the user.
    error_ = r.error().joined();
    return Flow::Fail;
  }
  out = Value();
  return Flow::Normal;
}

Flow Machine::eval_builtin(const Node& n, Value& out) {
  if (Flow fl = count(n.pos); fl != Flow::Normal) return fl;
  const Builtin& b = builtins()[n.a];
  Args args(n.kids.size());
  for (size_t k = n.flag ? 1 : 0; k < n.kids.size(); ++k) {
    if (Flow fl = eval(n.kids[k], args.data()[k]); fl != Flow::Normal) return fl;
  }
  std::span<Value> rest = args.span().subspan(1);
  if (!n.flag) {
    pos_ = n.pos;
    return b.call(*this, args.data()[0], rest, out);
  }
  return change_place(n.kids[0], false, [&](Value& target) {
    pos_ = n.pos;
    return b.call(*this, target, rest, out);
  });
}

Flow Machine::assign(const Node& n) {
  Value rhs;
  if (Flow fl = eval(n.kids[1], rhs); fl != Flow::Normal) return fl;
  if (n.op == kNoOp) {
    return change_place(n.kids[0], true, [&](Value& target) {
      target = std::move(rhs);
      return Flow::Normal;
    });
  }
  return change_place(n.kids[0], true, [&](Value& target) {
    Value r;
    if (Flow fl = binary(static_cast<Op>(n.op), target, rhs, r, n.pos); fl != Flow::Normal)
      return fl;
    target = std::move(r);
    return Flow::Normal;
  });
}

template <class F> Flow Machine::change_place(const Node& place, bool create, F&& change) {
  // The steps from the variable down to the target; the parser bounded their number.
  constexpr size_t kMaxSteps = Limits::expr_depth + 8;
  std::array<const Node*, kMaxSteps> steps;
  size_t count_steps = 0;
  size_t count_indices = 0;
  const Node* n = &place;
  while (n->kind == NodeKind::Property || n->kind == NodeKind::Index) {
    if (count_steps == kMaxSteps) return fail_at(place.pos, "internal error: place too deep");
    count_indices += n->kind == NodeKind::Index;
    steps[count_steps++] = n;
    n = &n->kids[0];
  }
  std::reverse(steps.begin(), steps.begin() + count_steps);
  if (Flow fl = count(n->pos); fl != Flow::Normal) return fl;
  // Indices first, left to right, so that nothing they run can move what is walked below.
  Args keys(count_indices);
  for (size_t k = 0, j = 0; k < count_steps; ++k) {
    const Node& s = *steps[k];
    if (Flow fl = count(s.pos); fl != Flow::Normal) return fl;
    if (s.kind != NodeKind::Index) continue;
    if (Flow fl = eval(s.kids[1], keys.data()[j++]); fl != Flow::Normal) return fl;
  }
  Value& root = stack_[base_ + n->a];
  Value* cur = &root;
  std::array<Block*, kMaxSteps> path;
  Sizes grown;
  for (size_t k = 0, j = 0; k < count_steps; ++k) {
    const Node& s = *steps[k];
    const bool last = k + 1 == count_steps;
    const Value& key = s.kind == NodeKind::Property ? s.value : keys.data()[j++];
    size_t copied = 0;
    if (cur->kind() == Kind::Array) {
      if (key.kind() != Kind::Int) {
        return fail_at(
            s.pos, fmt::format("array index must be an integer, not {}", type_name(key.kind())));
      }
      ArrayBlock& a = Mut::array(*cur, copied);
      pos_ = s.pos;
      if (Flow fl = charge_elements(copied); fl != Flow::Normal) return fl;
      int64_t len = static_cast<int64_t>(a.items.size());
      int64_t i = key.get_int();
      int64_t at_index = i < 0 ? len + i : i;
      if (at_index < 0 || at_index >= len)
        return fail_at(s.pos, fmt::format("index {} out of bounds for an array of {}", i, len));
      path[k] = &a;
      cur = &a.items[static_cast<size_t>(at_index)];
    } else if (cur->kind() == Kind::Map) {
      if (key.kind() != Kind::String) {
        return fail_at(s.pos,
                       fmt::format("map index must be a string, not {}", type_name(key.kind())));
      }
      MapBlock& m = Mut::map(*cur, copied);
      pos_ = s.pos;
      if (Flow fl = charge_elements(copied); fl != Flow::Normal) return fl;
      bool found = false;
      size_t i = m.lower_bound(key.get_text(), found);
      if (!found) {
        if (!(last && create))
          return fail_at(s.pos, fmt::format("property '{}' is missing", key.get_text()));
        m.entries.insert(m.entries.begin() + static_cast<ptrdiff_t>(i), MapEntry{key, Value()});
        grown.entries = 1;
      }
      path[k] = &m;
      cur = &m.entries[i].value;
    } else if (s.kind == NodeKind::Property) {
      return fail_at(s.pos, fmt::format("cannot set property '{}' of {}", key.get_text(),
                                        type_name(cur->kind())));
    } else {
      if (cur->kind() == Kind::String) return fail_at(s.pos, "indexing a string is not supported");
      return fail_at(s.pos, fmt::format("cannot index {}", type_name(cur->kind())));
    }
  }
  Sizes before = cur->sizes();
  if (Flow fl = change(*cur); fl != Flow::Normal) return fl;
  Sizes after = cur->sizes();
  // Every container above the target holds the change in its totals.
  for (size_t k = 0; k < count_steps; ++k) {
    path[k]->deep += grown;
    path[k]->deep += after;
    path[k]->deep -= before;
  }
  pos_ = place.pos;
  return check_sizes(root);
}

Flow Machine::loop_while(const Node& n) {
  for (;;) {
    if (Flow fl = count(n.pos); fl != Flow::Normal) return fl;
    bool c = false;
    if (Flow fl = condition(n.kids[0], c); fl != Flow::Normal) return fl;
    if (!c) return Flow::Normal;
    Value v;
    Flow f = exec_block(n.kids[1], v);
    if (f == Flow::Break) return Flow::Normal;
    if (f == Flow::Fail || f == Flow::Return) return f;
  }
}

Flow Machine::loop_forever(const Node& n) {
  for (;;) {
    if (Flow fl = count(n.pos); fl != Flow::Normal) return fl;
    Value v;
    Flow f = exec_block(n.kids[0], v);
    if (f == Flow::Break) return Flow::Normal;
    if (f == Flow::Fail || f == Flow::Return) return f;
  }
}

Flow Machine::loop_for(const Node& n) {
  Value items;
  if (Flow fl = eval(n.kids[0], items); fl != Flow::Normal) return fl;
  if (items.kind() != Kind::Array) {
    return fail_at(n.kids[0].pos,
                   fmt::format("'for' needs an array or a range, not {}", type_name(items.kind())));
  }
  // `items` holds its own reference: the body may change the variable it came from.
  Flow f = Flow::Normal;
  for (const Value& item : items.get_array()) {
    if (Flow fl = count(n.pos); fl != Flow::Normal) return fl;
    stack_[base_ + n.a] = item;
    Value v;
    f = exec_block(n.kids[1], v);
    if (f == Flow::Break) {
      f = Flow::Normal;
      break;
    }
    if (f == Flow::Fail || f == Flow::Return) return f;
    f = Flow::Normal;
  }
  stack_[base_ + n.a] = Value();
  return f;
}

Flow Machine::loop_range(const Node& n) {
  Value from, to;
  if (Flow fl = eval(n.kids[0], from); fl != Flow::Normal) return fl;
  if (Flow fl = eval(n.kids[1], to); fl != Flow::Normal) return fl;
  if (from.kind() != Kind::Int || to.kind() != Kind::Int)
    return fail_at(n.kids[0].pos, "a range needs integer bounds");
  const int64_t end = to.get_int();
  const bool inclusive = n.flag;
  for (int64_t i = from.get_int(); inclusive ? i <= end : i < end; ++i) {
    if (Flow fl = count(n.pos); fl != Flow::Normal) return fl;
    stack_[base_ + n.a] = Value(i);
    Value v;
    Flow f = exec_block(n.kids[2], v);
    if (f == Flow::Break) break;
    if (f == Flow::Fail || f == Flow::Return) return f;
    if (i == INT64_MAX) break;
  }
  stack_[base_ + n.a] = Value();
  return Flow::Normal;
}

Flow Machine::unary(Op op, const Value& a, Value& out, Pos p) {
  switch (op) {
    case Op::Neg:
      if (a.kind() == Kind::Int) {
        if (a.get_int() == INT64_MIN) return fail_at(p, "integer overflow");
        out = Value(-a.get_int());
        return Flow::Normal;
      }
      if (a.kind() == Kind::Float) {
        out = Value(-a.get_float());
        return Flow::Normal;
      }
      break;
    case Op::Not:
      if (a.kind() == Kind::Bool) {
        out = Value(!a.get_bool());
        return Flow::Normal;
      }
      break;
    case Op::Plus:
      if (is_number(a)) {
        out = a;
        return Flow::Normal;
      }
      break;
    default: break;
  }
  return fail_at(p, fmt::format("cannot apply '{}' to {}", op_text(op), type_name(a.kind())));
}

Flow Machine::binary(Op op, const Value& a, const Value& b, Value& out, Pos p) {
  const Kind ka = a.kind(), kb = b.kind();
  const bool ints = ka == Kind::Int && kb == Kind::Int;
  const bool numbers = is_number(a) && is_number(b);
  switch (op) {
    case Op::Add:
      if (ints) {
        int64_t r;
        if (__builtin_add_overflow(a.get_int(), b.get_int(), &r)) break;
        out = Value(r);
        return Flow::Normal;
      }
      if (numbers) {
        out = Value(number(a) + number(b));
        return Flow::Normal;
      }
      if (ka == Kind::String || kb == Kind::String) {
        std::string s;
        append_text(s, a);
        append_text(s, b);
        pos_ = p;
        if (Flow fl = charge_bytes(s.size()); fl != Flow::Normal) return fl;
        if (s.size() > Limits::string_bytes)
          return fail_at(p, fmt::format("text longer than {} bytes", Limits::string_bytes));
        out = Value::text(std::move(s));
        return Flow::Normal;
      }
      return fail_at(p, fmt::format("cannot apply '+' to {} and {}", type_name(ka), type_name(kb)));
    case Op::Sub:
    case Op::Mul:
      if (ints) {
        int64_t r;
        bool over = op == Op::Sub ? __builtin_sub_overflow(a.get_int(), b.get_int(), &r)
                                  : __builtin_mul_overflow(a.get_int(), b.get_int(), &r);
        if (over) break;
        out = Value(r);
        return Flow::Normal;
      }
      if (numbers) {
        out = Value(op == Op::Sub ? number(a) - number(b) : number(a) * number(b));
        return Flow::Normal;
      }
      return fail_at(p, fmt::format("cannot apply '{}' to {} and {}", op_text(op), type_name(ka),
                                    type_name(kb)));
    case Op::Div:
    case Op::Mod:
      if (ints) {
        if (b.get_int() == 0) return fail_at(p, "division by zero");
        if (a.get_int() == INT64_MIN && b.get_int() == -1) break;
        out = Value(op == Op::Div ? a.get_int() / b.get_int() : a.get_int() % b.get_int());
        return Flow::Normal;
      }
      if (numbers) {
        if (number(b) == 0.0) return fail_at(p, "division by zero");
        out = Value(op == Op::Div ? number(a) / number(b) : std::fmod(number(a), number(b)));
        return Flow::Normal;
      }
      return fail_at(p, fmt::format("cannot apply '{}' to {} and {}", op_text(op), type_name(ka),
                                    type_name(kb)));
    case Op::Shl:
    case Op::Shr:
      if (ints) {
        int64_t n = b.get_int();
        if (n < 0 || n > 63) return fail_at(p, fmt::format("shift by {} is outside 0..63", n));
        out = Value(op == Op::Shl ? static_cast<int64_t>(static_cast<uint64_t>(a.get_int()) << n)
                                  : a.get_int() >> n);
        return Flow::Normal;
      }
      return fail_at(p, fmt::format("cannot apply '{}' to {} and {}", op_text(op), type_name(ka),
                                    type_name(kb)));
    case Op::BitAnd:
    case Op::BitOr:
    case Op::BitXor:
      if (ints) {
        int64_t x = a.get_int(), y = b.get_int();
        out = Value(op == Op::BitAnd ? x & y : op == Op::BitOr ? x | y : x ^ y);
        return Flow::Normal;
      }
      if (ka == Kind::Bool && kb == Kind::Bool) {
        bool x = a.get_bool(), y = b.get_bool();
        out = Value(op == Op::BitAnd ? (x && y) : op == Op::BitOr ? (x || y) : (x != y));
        return Flow::Normal;
      }
      return fail_at(p, fmt::format("cannot apply '{}' to {} and {}", op_text(op), type_name(ka),
                                    type_name(kb)));
    case Op::Eq:
    case Op::Ne: {
      // Comparing containers walks them: charged as the work it is.
      Sizes s = a.sizes();
      pos_ = p;
      if (charge_elements(s.elements + s.entries) == Flow::Fail ||
          charge_bytes(s.bytes) == Flow::Fail)
        return Flow::Fail;
      bool eq = a == b;
      out = Value(op == Op::Eq ? eq : !eq);
      return Flow::Normal;
    }
    case Op::Lt:
    case Op::Le:
    case Op::Gt:
    case Op::Ge: {
      int c = 0;
      bool ordered = true;
      if (ints) {
        c = a.get_int() < b.get_int() ? -1 : a.get_int() > b.get_int() ? 1 : 0;
      } else if (numbers) {
        double x = number(a), y = number(b);
        if (x < y) c = -1;
        else if (x > y) c = 1;
        else if (x == y) c = 0;
        else ordered = false;  // NaN
      } else if (ka == Kind::String && kb == Kind::String) {
        c = a.get_text().compare(b.get_text());
      } else {
        ordered = false;  // different types: every ordering is false
      }
      bool r = ordered && (op == Op::Lt   ? c < 0
                           : op == Op::Le ? c <= 0
                           : op == Op::Gt ? c > 0
                                          : c >= 0);
      out = Value(r);
      return Flow::Normal;
    }
    default: break;
  }
  return fail_at(p, "integer overflow");
}

}  // namespace kv::script
