#include "db/dbc_writer.h"

#include <fmt/format.h>

#include "core/text.h"
#include "db/attributes.h"
#include "db/text.h"
#include "db/validate.h"

namespace kv::dbc {

namespace {

using attributes::dbc_id;
using attributes::quote_dbc;
using db_text::plain_number;

std::string join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += sep;
    out += items[i];
  }
  return out;
}

void write_signal(std::string& sec1, std::string& sec3, const Message& m, const Signal& s,
                  size_t selectors) {
  uint32_t id = dbc_id(m.key);
  std::string indicator;
  if (!s.mux) {
    if (s.selector) indicator = " M";
  } else {
    indicator = fmt::format(" m{}{}", s.mux->ranges.front().first, s.selector ? "M" : "");
    const auto& r = s.mux->ranges;
    if (r.size() > 1 || r.front().first != r.front().second || selectors >= 2) {
      std::vector<std::string> parts;
      for (const auto& [lo, hi] : r) parts.push_back(fmt::format("{}-{}", lo, hi));
      sec3 +=
          fmt::format("SG_MUL_VAL_ {} {} {} {};\n", id, s.name, s.mux->parent, join(parts, ", "));
    }
  }
  sec1 += fmt::format(" SG_ {}{} : {}|{}@{}{} ({},{}) [{}|{}] \"{}\" {}\n", s.name, indicator,
                      s.start, s.bits, s.little ? "1" : "0", s.signed_ ? "-" : "+",
                      plain_number(s.factor), plain_number(s.offset),
                      plain_number(s.min.value_or(0)), plain_number(s.max.value_or(0)), s.unit,
                      s.receiver.empty() ? "Vector__XXX" : s.receiver);
  if (s.float_type != 0)
    sec3 += fmt::format("SIG_VALTYPE_ {} {} : {};\n", id, s.name, s.float_type);
  if (!s.labels.empty()) {
    sec3 += fmt::format("VAL_ {} {}", id, s.name);
    for (const auto& [value, text] : s.labels) sec3 += fmt::format(" {} \"{}\"", value, text);
    sec3 += ";\n";
  }
}

}  // namespace

Result<std::string> write_dbc(const Db& db, uint16_t channel) {
  KV_CHECK(validate::validate_db(db));
  const auto& nodes = validate::channel_node_list(db, channel);
  static const Catalog kEmpty;
  auto cat = db.catalogs.find(channel);
  const Catalog& catalog = cat != db.catalogs.end() ? cat->second : kEmpty;
  // Node names are not checked elsewhere; one that would read back as something else (empty, or
  // split by a blank, or in a CM_/BA_ target by "," ":" or a quote) is refused, not written wrong.
  for (const auto& n : nodes)
    if (n.empty() || has_white_space(n)) return fail("报文或节点名称非法");
  for (const auto& [n, props] : catalog.nodes)
    if ((!props.comment.empty() || !props.values.empty()) &&
        (n.empty() || has_white_space(n) || n.find_first_of(",:\"") != n.npos))
      return fail("报文或节点名称非法");

  std::string sec1, sec2, sec3;
  sec1 += "VERSION \"Kelvoran\"\n\nNS_ :\n\nBS_:\n\n";
  sec1 += fmt::format("BU_: {}\n\n", join(nodes, " "));
  bool any = false;
  for (const Message& m : db.messages) {
    if (m.key.channel != channel) continue;
    any = true;
    sec1 += fmt::format("BO_ {} {}: {} {}\n", dbc_id(m.key), m.name, m.len, m.sender);
    size_t selectors = 0;
    for (const Signal& s : m.fields) selectors += s.selector ? 1 : 0;
    for (const Signal& s : m.fields) write_signal(sec1, sec3, m, s, selectors);
    sec1 += "\n";
  }
  if (!any) return fail("通道无定义");

  for (const auto& [name, def] : catalog.definitions) {
    std::string args;
    if (def.kind == "ENUM") {
      for (size_t i = 0; i < def.args.size(); ++i) {
        if (i) args += ",";
        args += quote_dbc(def.args[i]);
      }
    } else {
      args = join(def.args, " ");
    }
    sec2 += fmt::format("BA_DEF_ {} {} {} {};\n", def.scope, quote_dbc(name), def.kind, args);
  }
  for (const auto& [name, def] : catalog.definitions) {
    if (!def.default_) continue;
    bool quoted = def.kind == "ENUM" || def.kind == "STRING";
    sec2 += fmt::format("BA_DEF_DEF_ {} {};\n", quote_dbc(name),
                        quoted ? quote_dbc(*def.default_) : *def.default_);
  }
  attributes::write_props(sec2, catalog, "", catalog.network);
  for (const auto& [name, props] : catalog.nodes)
    attributes::write_props(sec2, catalog, "BU_ " + name, props);
  for (const Message& m : db.messages) {
    if (m.key.channel != channel) continue;
    uint32_t id = dbc_id(m.key);
    attributes::write_props(sec2, catalog, fmt::format("BO_ {}", id), m.props);
    for (const Signal& s : m.fields)
      attributes::write_props(sec2, catalog, fmt::format("SG_ {} {}", id, s.name), s.props);
  }
  return sec1 + sec2 + sec3;
}

}  // namespace kv::dbc
