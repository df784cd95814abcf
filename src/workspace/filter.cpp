/*
 * Turns the texts of a filter into numeric ranges, lower-case names and value/mask pairs, then
 * tests messages and frames against them. compile_filter does the parsing and is the only step
 * that returns an error text. match_message narrows the result to one message, and the matcher it
 * returns is what frame_matches needs for each frame. Ranges are alternatives to each other; all
 * other conditions must hold together.
 */
#include "workspace/filter.h"

#include <algorithm>

#include "core/text.h"
#include "db/codec.h"
#include "records/hex.h"

namespace kv::workspace {

namespace {

constexpr std::string_view kFullWidthComma = "\xEF\xBC\x8C";  // "，"

// The pieces of a query split at "," and "，".
std::vector<std::string_view> split_query(std::string_view q) {
  std::vector<std::string_view> out;
  size_t start = 0, i = 0;
  while (i <= q.size()) {
    // The text after the last comma is pushed even when empty, so there is always at least one
    // piece. "180," gives "180" and "", and compile_filter rejects the empty one.
    if (i == q.size()) {
      out.push_back(q.substr(start));
      break;
    }
    if (q[i] == ',') {
      out.push_back(q.substr(start, i - start));
      start = i = i + 1;
    } else if (q.substr(i, kFullWidthComma.size()) == kFullWidthComma) {
      out.push_back(q.substr(start, i - start));
      start = i = i + kFullWidthComma.size();
    } else {
      ++i;
    }
  }
  return out;
}

std::string strip_white_space(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    if (size_t n = white_space_at(s, i)) {
      i += n;
      continue;
    }
    out.push_back(s[i++]);
  }
  return out;
}

bool contains(std::string_view hay, std::string_view needle) {
  return hay.find(needle) != std::string_view::npos;
}

}  // namespace

std::optional<uint32_t> parse_hex_id(std::string_view text) {
  std::string_view t = trim_white_space(text);
  while (t.starts_with("0x")) t.remove_prefix(2);
  // Text without digits must give none rather than 0: "0x" is already empty here, and a lone "+"
  // would be after the next line.
  if (t.empty() || t == "+" || t == "-") return std::nullopt;
  if (t.front() == '+') t.remove_prefix(1);
  uint64_t value = 0;
  for (char c : t) {
    int d = hex_digit(c);
    if (d < 0) return std::nullopt;
    value = value * 16 + static_cast<uint64_t>(d);
    // Checked after each digit, so the 64-bit value cannot wrap: it is at most 0xFFFFFFFF * 16 +
    // 15 here.
    if (value > UINT32_MAX) return std::nullopt;
  }
  return static_cast<uint32_t>(value);
}

Result<CompiledFilter> compile_filter(const Filter& filter) {
  CompiledFilter c;
  const std::string query = lower_ascii(trim_white_space(filter.query));
  if (!query.empty()) {
    const auto pieces = split_query(query);
    for (std::string_view piece : pieces) {
      std::optional<std::pair<uint32_t, uint32_t>> range;
      // A name such as "motor-speed" also takes this branch; its halves are not hexadecimal, so no
      // range is set and it ends up as a name below.
      if (size_t dash = piece.find('-'); dash != std::string_view::npos) {
        auto lo = parse_hex_id(piece.substr(0, dash));
        auto hi = parse_hex_id(piece.substr(dash + 1));
        if (lo && hi) range = std::pair{*lo, *hi};
      } else if (auto v = parse_hex_id(piece)) {
        // Identifiers win over names: the query "abc" selects 0xABC and is not searched as a name.
        range = std::pair{*v, *v};
      }
      if (range) {
        // The upper limit is the largest 29-bit identifier. The start needs no limit of its own
        // because it may not exceed the end; "200-180" fails here.
        if (range->second > 0x1FFFFFFF || range->second < range->first) return fail("ID 范围无效");
        c.ranges.push_back(*range);
      } else if (pieces.size() == 1) {
        c.names.push_back(query);
      } else {
        return fail("请用逗号分隔十六进制 ID 或范围");
      }
    }
  }
  if (std::string_view name = trim_white_space(filter.name); !name.empty())
    c.names.push_back(lower_ascii(name));

  const std::string data = strip_white_space(filter.data);
  if (!data.empty()) {
    std::string digits = data;
    std::replace(digits.begin(), digits.end(), '?', '0');
    Payload bytes = KV_TRY(parse_hex(digits));
    c.pattern.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size(); ++i) {
      uint8_t mask = 0xFF;
      if (data[2 * i] == '?') mask &= 0x0F;
      if (data[2 * i + 1] == '?') mask &= 0xF0;
      c.pattern.emplace_back(bytes[i], mask);
    }
  }

  if (filter.dir.empty()) c.dir = -1;
  else if (filter.dir == "Rx") c.dir = static_cast<int>(Dir::Rx);
  else if (filter.dir == "Tx") c.dir = static_cast<int>(Dir::Tx);
  else if (filter.dir == "?") c.dir = static_cast<int>(Dir::Unknown);
  else c.dir = 3;
  // Format and protocol are read independently, so "fd" in one and "can" in the other sets both
  // flags and no frame passes.
  c.fd_only = filter.format == "fd" || filter.protocol == "fd";
  c.classic_only = filter.format == "can" || filter.protocol == "can";
  c.filter = filter;
  return c;
}

std::optional<MessageMatcher> match_message(const CompiledFilter& c, const Db& db, const Key& key) {
  const Filter& f = c.filter;
  if (f.channel != 0 && f.channel != key.channel) return std::nullopt;
  if (f.format == "std" && key.extended) return std::nullopt;
  if (f.format == "ext" && !key.extended) return std::nullopt;
  if (!c.ranges.empty() &&
      std::none_of(c.ranges.begin(), c.ranges.end(),
                   [&](const auto& r) { return r.first <= key.id && key.id <= r.second; }))
    return std::nullopt;
  MessageMatcher m;
  m.compiled = &c;
  if (c.names.empty()) return m;
  const Message* message = codec::find_message(db.messages, key);
  if (!message) return std::nullopt;
  const std::string message_name = lower_ascii(message->name);
  for (const std::string& text : c.names) {
    // A name found in the message name adds no group, so it costs nothing per frame. Otherwise the
    // signals containing it are kept, because whether they are active depends on each payload.
    if (contains(message_name, text)) continue;
    SignalGroup g{message, {}};
    for (const Signal& s : message->fields)
      if (contains(lower_ascii(s.name), text)) g.signals.push_back(&s);
    if (g.signals.empty()) return std::nullopt;
    m.groups.push_back(std::move(g));
  }
  return m;
}

bool frame_matches(const MessageMatcher& m, const Frame& frame) {
  const CompiledFilter& c = *m.compiled;
  if (c.dir >= 0 && c.dir != static_cast<int>(frame.dir)) return false;
  if (c.filter.errors && !frame.error) return false;
  if (!frame.fd && c.fd_only) return false;
  if (frame.fd && c.classic_only) return false;
  if (!c.pattern.empty()) {
    const size_t n = c.pattern.size(), len = frame.data.size();
    if (len < n) return false;
    const uint8_t* d = frame.data.data();
    bool found = false;
    for (size_t o = 0; o + n <= len && !found; ++o) {
      // Wildcard nibbles are zero in the stored value, so masking the payload byte is enough: 0xB7
      // & 0xF0 equals 0xB0.
      size_t i = 0;
      while (i < n && (d[o + i] & c.pattern[i].second) == c.pattern[i].first) ++i;
      found = i == n;
    }
    if (!found) return false;
  }
  for (const SignalGroup& g : m.groups) {
    bool any = false;
    for (const Signal* s : g.signals) {
      // One active signal satisfies a group, but every group must be satisfied. A multiplex state
      // that yields no answer counts as inactive.
      auto active = codec::mux_active(*g.message, *s, frame.data.span());
      if (active && *active) {
        any = true;
        break;
      }
    }
    if (!any) return false;
  }
  return true;
}

// Has to follow compile_filter and the matching functions: a condition added there but not here
// would be reported as no filter.
bool is_empty_filter(const Filter& f) {
  return trim_white_space(f.query).empty() && trim_white_space(f.name).empty() &&
         trim_white_space(f.data).empty() && f.protocol.empty() && f.format.empty() &&
         f.dir.empty() && f.channel == 0 && !f.errors;
}

}  // namespace kv::workspace
