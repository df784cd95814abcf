#include "db/dbc_reader.h"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <vector>

#include "core/number_text.h"
#include "core/text.h"
#include "db/attributes.h"
#include "db/codec.h"
#include "db/regex.h"
#include "db/validate.h"

namespace kv::dbc {

namespace nt = kv::number_text;

namespace {

// The line patterns, compiled once per process (function-local statics are initialised once,
// safely when several threads arrive together) and read-only afterwards.
const Regex& bo_pattern() {
  static const Regex re(R"re(^BO_\s+(\d+)\s+(\w+)\s*:\s*(\d+)\s+(\w+)$)re");
  return re;
}
const Regex& sg_pattern() {
  static const Regex re(
      R"re(^SG_\s+(\w+)(?:\s+(M|m\d+M?))?\s*:\s*(\d+)\|(\d+)@([01])([+-])\s*\(([^,]+),([^)]+)\)\s*\[([^|]+)\|([^\]]+)\]\s*"([^"]*)"\s*(.*)$)re");
  return re;
}
const Regex& mul_val_pattern() {
  static const Regex re(R"re(^SG_MUL_VAL_\s+(\d+)\s+(\w+)\s+(\w+)\s+([^;]+)\s*;$)re");
  return re;
}
const Regex& val_pair_pattern() {
  static const Regex re(R"re((-?\d+)\s+"([^"]*)")re");
  return re;
}

// The pseudo-message in which DBC editors keep the signals not yet placed in any frame. Its
// identifier 0x40000000 is no CAN identifier; editors write it with bit 31 set (3221225472) or,
// some of them, clear (1073741824). It is known by name and one of those identifiers together,
// and only then is it left out of the database rather than refused.
constexpr std::string_view kUnplacedName = "VECTOR__INDEPENDENT_SIG_MSG";
constexpr uint32_t kUnplacedId = 0xC0000000u;
constexpr uint32_t kUnplacedStandardId = 0x40000000u;

Error at_line(Error e, size_t line) {
  return std::move(e).context(fmt::format("DBC 第 {} 行", line));
}

Result<double> parse_real(std::string_view text) { return nt::parse_float(trim_white_space(text)); }

Signal* signal_named(Message& m, std::string_view name) {
  for (Signal& s : m.fields)
    if (s.name == name) return &s;
  return nullptr;
}

std::vector<std::string_view> split_lines(std::string_view text) {
  while (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  std::vector<std::string_view> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t lf = text.find('\n', pos);
    if (lf == text.npos) {
      lines.push_back(text.substr(pos));
      break;
    }
    std::string_view line = text.substr(pos, lf - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    pos = lf + 1;
  }
  return lines;
}

struct Reader {
  uint16_t channel;
  Db db;
  std::vector<attributes::Statement> deferred;
  // The pseudo-message of unplaced signals, read like any message but kept out of `db`: statements
  // that name it or its signals apply to it and go with it. Only the first one in a text.
  std::optional<Message> unplaced;
  bool in_unplaced = false;  // the last BO_ was that message: SG_ lines belong to it
  size_t unplaced_line = 0;
  size_t unplaced_warning = 0;  // its place among the first-pass warnings, in line order

  // Lookup by DBC identifier, the pseudo-message included.
  Message* find_message(uint32_t id) {
    if (Message* m = attributes::find_dbc_message(db.messages, id)) return m;
    return unplaced && attributes::dbc_id(unplaced->key) == id ? &*unplaced : nullptr;
  }

  // A BU_ statement with no name after its colon may list its names on the indented lines that
  // follow (some editors write one name a line); `i` moves past the lines so taken.
  Result<void> node_list(std::string_view line, const std::vector<std::string_view>& lines,
                         size_t& i) {
    size_t colon = line.find(':');
    if (colon == line.npos) return fail("节点格式错误");
    db.nodes.clear();
    for (auto name : split_white_space(line.substr(colon + 1))) db.nodes.emplace_back(name);
    if (!db.nodes.empty()) return {};
    size_t last = i;  // the last line that gave names: blank lines after it are not used up
    for (size_t k = i + 1; k < lines.size(); ++k) {
      std::string_view next = trim_white_space(lines[k]);
      if (next.empty()) continue;
      if ((lines[k].front() != ' ' && lines[k].front() != '\t') || !names_only(next)) break;
      for (auto name : split_white_space(next)) db.nodes.emplace_back(name);
      last = k;
    }
    i = last;
    return {};
  }

  // A line of node names only: identifiers, the first not ending in "_" as every keyword does.
  static bool names_only(std::string_view line) {
    auto words = split_white_space(line);
    if (words.empty() || words.front().back() == '_') return false;
    for (auto w : words)
      if (!codec::is_identifier(w)) return false;
    return true;
  }

  Result<void> message(std::string_view line, size_t number) {
    auto m = KV_TRY(bo_pattern().search(line));
    if (!m) return fail("报文格式错误");
    uint32_t id = KV_TRY(nt::parse_uint<uint32_t>(m->group(1)));
    uint64_t len = KV_TRY(nt::parse_uint<uint64_t>(m->group(3)));
    Message msg;
    msg.key = {channel, id & 0x7FFFFFFFu, (id & 0x80000000u) != 0};
    msg.name = std::string(m->group(2));
    msg.len = len;
    msg.sender = std::string(m->group(4));
    in_unplaced = false;
    if (!unplaced && (id == kUnplacedId || id == kUnplacedStandardId) &&
        msg.name == kUnplacedName) {
      unplaced = std::move(msg);
      in_unplaced = true;
      unplaced_line = number;
      unplaced_warning = db.warnings.size();
      db.warnings.emplace_back();  // written once its signals are counted
      return {};
    }
    KV_CHECK(validate::check_message(msg));
    db.messages.push_back(std::move(msg));
    return {};
  }

  Result<void> signal(std::string_view line) {
    auto m = KV_TRY(sg_pattern().search(line));
    if (!m) return fail("信号格式无效");
    double lo = KV_TRY(parse_real(m->group(9)));
    double hi = KV_TRY(parse_real(m->group(10)));
    std::string_view indicator = m->group(2);
    std::optional<uint32_t> mux_value;
    if (!indicator.empty() && indicator.front() == 'm') {
      std::string_view digits = indicator.substr(1);
      if (digits.ends_with('M')) digits.remove_suffix(1);
      mux_value = KV_TRY(nt::parse_uint<uint32_t>(digits));
    }
    uint16_t start = KV_TRY(nt::parse_uint<uint16_t>(m->group(3)));
    uint8_t bits = KV_TRY(nt::parse_uint<uint8_t>(m->group(4)));
    double factor = KV_TRY(parse_real(m->group(7)));
    double offset = KV_TRY(parse_real(m->group(8)));

    Signal s;
    s.name = std::string(m->group(1));
    s.selector = indicator == "M" || indicator.ends_with('M');
    if (mux_value) s.mux = Mux{"", {{*mux_value, *mux_value}}};
    s.start = start;
    s.bits = bits;
    s.little = m->group(5) == "1";
    s.signed_ = m->group(6) == "-";
    s.factor = factor;
    s.offset = offset;
    if (lo != 0 || hi != 0) {
      s.min = lo;
      s.max = hi;
    }
    s.unit = std::string(m->group(11));
    s.receiver = std::string(m->group(12));
    Message* owner = in_unplaced ? &*unplaced : db.messages.empty() ? nullptr : &db.messages.back();
    if (!owner) return fail("信号没有所属报文");
    // The pseudo-message has no payload for its signals to fit in; they are left out anyway.
    if (!in_unplaced) KV_CHECK(codec::check_signal(s, owner->len));
    owner->fields.push_back(std::move(s));
    return {};
  }

  Result<void> mux_values(std::string_view line) {
    auto m = KV_TRY(mul_val_pattern().search(line));
    if (!m) return fail("复用范围格式错误");
    uint32_t id = KV_TRY(nt::parse_uint<uint32_t>(m->group(1)));
    Message* msg = find_message(id);
    Signal* s = msg ? signal_named(*msg, m->group(2)) : nullptr;
    if (!s) return fail("复用信号引用无效");
    if (!s->mux) s->mux = Mux{};
    std::string_view parent = m->group(3);
    if (s->mux->parent.empty()) {
      s->mux->parent = std::string(parent);
      s->mux->ranges.clear();
    }
    if (s->mux->parent != parent) return fail("一个分支只能引用一个直接开关");
    std::string_view list = m->group(4);
    while (true) {
      size_t comma = list.find(',');
      std::string_view piece = list.substr(0, comma);
      size_t dash = piece.find('-');
      std::string_view a = piece.substr(0, dash);
      std::string_view b = dash == piece.npos ? a : piece.substr(dash + 1);
      uint32_t lo = KV_TRY(nt::parse_uint<uint32_t>(trim_white_space(a)));
      uint32_t hi = KV_TRY(nt::parse_uint<uint32_t>(trim_white_space(b)));
      s->mux->ranges.emplace_back(lo, hi);
      if (comma == list.npos) break;
      list.remove_prefix(comma + 1);
    }
    return {};
  }

  Result<void> value_texts(std::string_view line) {
    auto words = split_white_space(line);
    uint32_t id = KV_TRY(nt::parse_uint<uint32_t>(words.size() > 1 ? words[1] : ""));
    if (words.size() < 3) return fail("缺少信号");
    Message* msg = find_message(id);
    Signal* s = msg ? signal_named(*msg, words[2]) : nullptr;
    if (!s) return fail("枚举引用无效");
    auto pairs = KV_TRY(val_pair_pattern().find_all(line));
    for (const auto& pair : pairs) {
      int64_t value = KV_TRY(nt::parse_int<int64_t>(pair.group(1)));
      s->labels[value] = std::string(pair.group(2));
    }
    if (s->labels.empty()) return fail("枚举格式错误");
    return {};
  }

  // The first pass: every line, in order; collects the comment and attribute statements.
  Result<void> first_pass(const std::vector<std::string_view>& lines) {
    for (size_t i = 0; i < lines.size(); ++i) {
      size_t number = i + 1;
      std::string_view line = trim_white_space(lines[i]);
      if (line.empty()) continue;
      if (line.starts_with("VERSION") || line.starts_with("NS_ :") || line.starts_with("BS_:"))
        continue;
      if (!has_white_space(line) && line.back() == '_') continue;
      std::string_view keyword = line;
      {
        size_t k = 0;
        while (k < line.size()) {
          size_t at = k;
          if (is_white_space(decode_utf8(line, k))) {
            keyword = line.substr(0, at);
            break;
          }
        }
      }
      if (keyword == "CM_" || keyword == "BA_" || keyword == "BA_DEF_" ||
          keyword == "BA_DEF_DEF_" || keyword == "SIG_VALTYPE_") {
        KV_CHECK(collect(lines, i));
        continue;
      }
      Result<void> r;
      if (keyword == "BU_" || keyword == "BU_:") r = node_list(line, lines, i);
      else if (keyword == "BO_") r = message(line, number);
      else if (keyword == "SG_") r = signal(line);
      else if (keyword == "VAL_") r = value_texts(line);
      else if (keyword == "SG_MUL_VAL_") r = mux_values(line);
      else db.warnings.push_back(fmt::format("L{}  {}", number, first_chars(line, 100)));
      if (!r) return std::unexpected(at_line(std::move(r).error(), number));
    }
    if (unplaced)
      db.warnings[unplaced_warning] =
          fmt::format("L{}  已忽略 {} 及其 {} 个未分配信号", unplaced_line, kUnplacedName,
                      unplaced->fields.size());
    return {};
  }

  // A deferred statement runs to the first ";" that ends a line outside quoted words. Inside an
  // open quote, line breaks and the blanks before them belong to the text, so that a comment
  // written with line breaks and ";" reads back as written.
  Result<void> collect(const std::vector<std::string_view>& lines, size_t& i) {
    size_t first = i;
    std::string text(trim_leading_white_space(lines[i]));
    attributes::QuoteScanner scan;
    scan.feed(text);
    while (true) {
      std::string_view done = trim_trailing_white_space(text);
      if (!scan.in_quote() && !done.empty() && done.back() == ';') {
        text.resize(done.size());
        break;
      }
      if (++i >= lines.size()) return fail(fmt::format("DBC 第 {} 行 · 缺少分号", first + 1));
      if (!scan.in_quote()) text.resize(trim_trailing_white_space(text).size());
      std::string_view next = scan.in_quote() ? lines[i] : trim_trailing_white_space(lines[i]);
      text.push_back('\n');
      text.append(next);
      scan.feed("\n");
      scan.feed(next);
    }
    deferred.push_back({first + 1, std::move(text)});
    return {};
  }

  Result<void> root_rule() {
    for (Message& m : db.messages) {
      const Signal* root = nullptr;
      size_t roots = 0;
      for (const Signal& s : m.fields)
        if (s.selector && !s.mux) {
          root = &s;
          ++roots;
        }
      for (Signal& s : m.fields) {
        if (!s.mux || !s.mux->parent.empty()) continue;
        if (roots != 1)
          return fail(fmt::format("{} 需要唯一根开关或 SG_MUL_VAL_ 显式条件", m.name));
        s.mux->parent = root->name;
      }
    }
    return {};
  }
};

}  // namespace

Result<Db> read_dbc(std::string_view text, uint16_t channel) {
  Reader r{channel, {}, {}, {}, false, 0, 0};
  auto lines = split_lines(text);
  KV_CHECK(r.first_pass(lines));
  if (r.db.messages.empty()) return fail("没有 DBC 报文");
  KV_CHECK(r.root_rule());
  r.db.channel_nodes[channel] = r.db.nodes;
  Catalog catalog = KV_TRY(attributes::read_attribute_statements(
      r.deferred, r.db.messages, r.db.warnings, r.unplaced ? &*r.unplaced : nullptr));
  if (!attributes::catalog_empty(catalog)) r.db.catalogs[channel] = std::move(catalog);
  KV_CHECK(validate::validate_db(r.db));
  return std::move(r.db);
}

}  // namespace kv::dbc
