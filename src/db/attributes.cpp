#include "db/attributes.h"

#include <fmt/format.h>

#include <cmath>
#include <set>

#include "core/number_text.h"
#include "core/text.h"
#include "db/text.h"

namespace kv::attributes {

namespace nt = kv::number_text;

namespace {

Error in_attribute(Error e, std::string_view name) {
  return std::move(e).context(fmt::format("属性 {}", name));
}

bool numeric_kind(std::string_view kind) {
  return kind == "INT" || kind == "HEX" || kind == "FLOAT";
}

}  // namespace

Result<double> parse_attr_value(std::string_view kind, std::string_view text) {
  double v;
  if (kind == "INT" || kind == "HEX") {
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
      v = static_cast<double>(KV_TRY(nt::parse_hex_u64(text.substr(2))));
    } else {
      v = static_cast<double>(KV_TRY(nt::parse_i128(text)));
    }
  } else if (kind == "FLOAT") {
    v = KV_TRY(nt::parse_float(text));
  } else {
    return fail("未知属性类型");
  }
  if (!std::isfinite(v)) return fail("属性必须为有限数值");
  return v;
}

Result<void> check_attr_value(const Definition& def, std::string_view text, bool is_default) {
  if (def.kind == "ENUM") {
    if (is_default) {
      for (const auto& item : def.args)
        if (item == text) return {};
      return fail("枚举默认值无效");
    }
    uint64_t index = KV_TRY(nt::parse_unsigned(text, UINT64_MAX));
    if (index >= def.args.size()) return fail("枚举索引越界");
    return {};
  }
  if (def.kind == "STRING") return {};
  double v = KV_TRY(parse_attr_value(def.kind, text));
  if (def.args.size() < 2) return fail("属性范围无效");  // unreachable after check_definition
  double lo = KV_TRY(parse_attr_value(def.kind, def.args[0]));
  double hi = KV_TRY(parse_attr_value(def.kind, def.args[1]));
  if ((lo <= v && v <= hi) || (lo == 0 && hi == 0)) return {};
  return fail(fmt::format("属性值 {} 超出范围 {}–{}", text, db_text::plain_number(lo),
                          db_text::plain_number(hi)));
}

Result<void> check_definition(std::string_view name, const Definition& def) {
  if (trim_white_space(name).empty() || name.find_first_of("\r\n") != name.npos)
    return fail("属性名称无效");
  auto rules = [&]() -> Result<void> {
    if (!(def.scope.empty() || def.scope == "BU_" || def.scope == "BO_" || def.scope == "SG_"))
      return fail("属性作用域无效");
    if (def.kind == "ENUM") {
      if (def.args.empty()) return fail("请提供枚举项");
    } else if (def.kind == "STRING") {
      if (!def.args.empty()) return fail("字符串不需要范围");
    } else if (numeric_kind(def.kind)) {
      if (def.args.size() != 2) return fail("属性范围无效");
      double lo = KV_TRY(parse_attr_value(def.kind, def.args[0]));
      double hi = KV_TRY(parse_attr_value(def.kind, def.args[1]));
      if (lo > hi) return fail("属性范围无效");
    } else {
      return fail(fmt::format("未知属性类型 {}", def.kind));
    }
    if (def.default_) KV_CHECK(check_attr_value(def, *def.default_, true));
    return {};
  };
  auto r = rules();
  if (!r) return std::unexpected(in_attribute(std::move(r).error(), name));
  return {};
}

Result<void> check_props(const std::map<std::string, Definition>& definitions,
                         std::string_view scope, const Props& props) {
  for (const auto& [name, text] : props.values) {
    auto it = definitions.find(name);
    if (it == definitions.end()) return fail(fmt::format("未定义属性 {}", name));
    if (it->second.scope != scope) return fail(fmt::format("{} 作用域不符", name));
    auto r = check_attr_value(it->second, text, false);
    if (!r) return std::unexpected(in_attribute(std::move(r).error(), name));
  }
  return {};
}

bool catalog_empty(const Catalog& c) {
  return c.definitions.empty() && c.network.comment.empty() && c.network.values.empty() &&
         c.nodes.empty();
}

uint32_t dbc_id(const Key& key) { return key.id | (key.extended ? 0x80000000u : 0u); }

Message* find_dbc_message(std::vector<Message>& messages, uint32_t id) {
  for (Message& m : messages)
    if (dbc_id(m.key) == id) return &m;
  return nullptr;
}

std::string quote_dbc(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (char c : text) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

void write_props(std::string& out, const Catalog& catalog, std::string_view target,
                 const Props& props) {
  if (!props.comment.empty()) out += fmt::format("CM_ {} {};\n", target, quote_dbc(props.comment));
  for (const auto& [name, value] : props.values) {
    auto it = catalog.definitions.find(name);
    bool quoted = it != catalog.definitions.end() && it->second.kind == "STRING";
    out +=
        fmt::format("BA_ {} {} {};\n", quote_dbc(name), target, quoted ? quote_dbc(value) : value);
  }
}

namespace {

bool separator(char32_t c) { return c == ',' || c == ':' || is_white_space(c); }

// One scan over a statement text with the word rules, appending to `words`. Returns false when
// the text ends inside a quoted word.
bool scan_words(std::string_view s, std::vector<std::string>& words) {
  size_t i = 0;
  while (i < s.size()) {
    size_t at = i;
    char32_t c = decode_utf8(s, i);
    if (separator(c)) continue;
    std::string word;
    if (c == '"') {
      bool closed = false;
      while (i < s.size()) {
        char ch = s[i];
        if (ch == '\\') {
          if (i + 1 >= s.size()) return false;
          char nx = s[i + 1];
          if (nx == '"' || nx == '\\') {
            word.push_back(nx);
            i += 2;
          } else {
            word.push_back('\\');
            i += 1;
          }
        } else if (ch == '"') {
          ++i;
          closed = true;
          break;
        } else {
          word.push_back(ch);
          ++i;
        }
      }
      if (!closed) return false;
    } else {
      // A bare word runs to the next separator or double quote, which ends it and is dropped.
      i = at;
      while (i < s.size()) {
        size_t here = i;
        char32_t ch = decode_utf8(s, i);
        if (separator(ch) || ch == '"') break;
        word.append(s.substr(here, i - here));
      }
    }
    words.push_back(std::move(word));
  }
  return true;
}

}  // namespace

Result<std::vector<std::string>> split_words(std::string_view text) {
  std::vector<std::string> words;
  if (!scan_words(text, words)) return fail("属性引号未闭合");
  return words;
}

void QuoteScanner::feed(std::string_view piece) {
  size_t i = 0;
  while (i < piece.size()) {
    switch (state_) {
      case State::Escape:
        // The escaped byte is taken whatever it is; a multi-byte character continues as text.
        ++i;
        state_ = State::Quote;
        break;
      case State::Quote:
        if (piece[i] == '\\') state_ = State::Escape;
        else if (piece[i] == '"') state_ = State::Between;
        ++i;
        break;
      case State::Between: {
        char32_t c = decode_utf8(piece, i);
        if (c == '"') state_ = State::Quote;
        else if (!separator(c)) state_ = State::Bare;
        break;
      }
      case State::Bare: {
        char32_t c = decode_utf8(piece, i);
        if (c == '"' || separator(c)) state_ = State::Between;
        break;
      }
    }
  }
}

namespace {

Error at_line(Error e, size_t line) {
  return std::move(e).context(fmt::format("DBC 第 {} 行", line));
}

std::string_view without_semicolon(std::string_view text) {
  text = trim_trailing_white_space(text);
  if (!text.empty() && text.back() == ';') text.remove_suffix(1);
  return text;
}

struct Held {
  size_t line;
  const std::string* text;
  std::vector<std::string> words;
};

// The messages a statement may name: those of the database, then the one left out of it.
struct Targets {
  std::vector<Message>& messages;
  Message* left_out;
};

Result<Message*> message_by_word(const Targets& targets, const std::string& word) {
  uint32_t id = KV_TRY(nt::parse_uint<uint32_t>(word));
  Message* m = find_dbc_message(targets.messages, id);
  if (!m && targets.left_out && dbc_id(targets.left_out->key) == id) m = targets.left_out;
  if (!m) return fail("属性指向未知报文");
  return m;
}

Signal* signal_by_name(Message& m, std::string_view name) {
  for (Signal& s : m.fields)
    if (s.name == name) return &s;
  return nullptr;
}

// One held statement of the third pass; `warn` is set when it is skipped with a warning.
Result<void> apply_statement(const Held& h, const std::set<std::string>& env_names,
                             Catalog& catalog, const Targets& targets, bool& warn) {
  const auto& w = h.words;
  const std::string& kw = w[0];
  if (((kw == "BA_DEF_DEF_" || kw == "BA_") && w.size() >= 2 && env_names.count(w[1])) ||
      (kw == "CM_" && w.size() >= 2 && w[1] == "EV_") ||
      (kw == "BA_" && w.size() >= 3 && w[2] == "EV_")) {
    warn = true;
    return {};
  }
  if (w.size() == 1) return fail("属性语句不完整");
  if (kw == "CM_" || kw == "BA_") {
    size_t first = 1;
    if (kw == "BA_") {
      if (w.size() < 3) return fail("缺少属性名");
      first = 2;
    }
    const std::string& value = w.back();
    size_t n = w.size() - 1 - first;  // target words
    Props* target = nullptr;
    if (n == 0) {
      target = &catalog.network;
    } else if (n == 2 && w[first] == "BU_") {
      target = &catalog.nodes[w[first + 1]];
    } else if (n == 2 && w[first] == "BO_") {
      target = &KV_TRY(message_by_word(targets, w[first + 1]))->props;
    } else if (n == 3 && w[first] == "SG_") {
      Message* m = KV_TRY(message_by_word(targets, w[first + 1]));
      Signal* s = signal_by_name(*m, w[first + 2]);
      if (!s) return fail("属性信号不存在");
      target = &s->props;
    } else {
      return fail("无效属性目标");
    }
    if (kw == "CM_") target->comment = value;
    else target->values[w[1]] = value;
    return {};
  }
  if (kw == "BA_DEF_DEF_") {
    if (w.size() != 3) return fail("默认值语句无效");
    auto it = catalog.definitions.find(w[1]);
    if (it == catalog.definitions.end()) return fail("默认值缺少定义");
    it->second.default_ = w[2];
    return {};
  }
  if (kw == "SIG_VALTYPE_") {
    if (w.size() != 4) return fail("浮点类型格式无效");
    Message* m = KV_TRY(message_by_word(targets, w[1]));
    Signal* s = signal_by_name(*m, w[2]);
    if (!s) return fail("浮点信号不存在");
    s->float_type = KV_TRY(nt::parse_uint<uint8_t>(w[3]));
    return {};
  }
  return {};  // not reached: only the collected keywords are handed over
}

}  // namespace

Result<Catalog> read_attribute_statements(const std::vector<Statement>& statements,
                                          std::vector<Message>& messages,
                                          std::vector<std::string>& warnings, Message* left_out) {
  Catalog catalog;
  std::set<std::string> env_names;
  std::vector<Held> held;
  // Second pass: definitions first, so defaults and values may stand anywhere in the file.
  for (const Statement& st : statements) {
    auto words = split_words(without_semicolon(st.text));
    if (!words) return std::unexpected(at_line(std::move(words).error(), st.line));
    if (words->empty()) continue;
    if ((*words)[0] != "BA_DEF_") {
      held.push_back({st.line, &st.text, std::move(*words)});
      continue;
    }
    const auto& w = *words;
    std::string_view after = trim_leading_white_space(std::string_view(st.text).substr(7));
    bool no_scope = !after.empty() && after.front() == '"';
    size_t name_at = no_scope ? 1 : 2;
    if (w.size() < name_at + 2) return fail(fmt::format("DBC 第 {} 行定义不完整", st.line));
    const std::string& name = w[name_at];
    std::string scope = no_scope ? std::string() : w[1];
    if (scope == "EV_") {
      env_names.insert(name);
      warnings.push_back(fmt::format("L{} {}", st.line, st.text));
      continue;
    }
    Definition def;
    def.scope = scope;
    def.kind = w[name_at + 1];
    def.args.assign(w.begin() + static_cast<ptrdiff_t>(name_at + 2), w.end());
    if (!catalog.definitions.emplace(name, std::move(def)).second)
      return fail(fmt::format("重复定义 {}", name));
  }
  // Third pass: comments, values, defaults and value types in file order.
  for (const Held& h : held) {
    bool warn = false;
    auto r = apply_statement(h, env_names, catalog, Targets{messages, left_out}, warn);
    if (!r) return std::unexpected(at_line(std::move(r).error(), h.line));
    if (warn) warnings.push_back(fmt::format("L{} {}", h.line, *h.text));
  }
  return catalog;
}

}  // namespace kv::attributes
