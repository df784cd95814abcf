#include "protocols/lin/ldf_reader.h"

#include <cmath>
#include <optional>
#include <set>
#include <utility>

#include "core/number_text.h"
#include "core/text.h"
#include "db/regex.h"
#include "records/hex.h"

namespace kv::lin {

namespace {

const Regex& speed_pattern() {
  static const Regex re(R"re(LIN_speed\s*=\s*([0-9.]+)\s*kbps\s*;)re");
  return re;
}
const Regex& version_pattern() {
  static const Regex re(R"re(LIN_protocol_version\s*=\s*"([12]\.[0-9])"\s*;)re");
  return re;
}
const Regex& master_pattern() {
  static const Regex re(R"re(Master\s*:\s*([A-Za-z_][A-Za-z0-9_]*)\s*,)re");
  return re;
}
const Regex& slaves_pattern() {
  static const Regex re(R"re(Slaves\s*:\s*([^;]*);)re");
  return re;
}
const Regex& entry_pattern() {
  static const Regex re(R"re(^([A-Za-z_][A-Za-z0-9_]*)\s+delay\s+([0-9.]+)\s+ms$)re");
  return re;
}

std::string_view trim(std::string_view s) { return trim_white_space(s); }

// Pieces between separators, each trimmed; empty pieces kept.
std::vector<std::string_view> split_trimmed(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    const size_t at = s.find(sep, start);
    out.push_back(trim(s.substr(start, at == s.npos ? s.npos : at - start)));
    if (at == s.npos) return out;
    start = at + 1;
  }
}

// The statements of a body: pieces between semicolons, trimmed, empty ones skipped.
std::vector<std::string_view> statements(std::string_view body) {
  std::vector<std::string_view> out = split_trimmed(body, ';');
  std::erase_if(out, [](std::string_view s) { return s.empty(); });
  return out;
}

// `text` split at its first `sep`; none without one.
std::optional<std::pair<std::string_view, std::string_view>> cut(std::string_view text, char sep) {
  const size_t at = text.find(sep);
  if (at == text.npos) return std::nullopt;
  return std::pair{text.substr(0, at), text.substr(at + 1)};
}

// Every byte outside ASCII letters and digits behind a backslash: the name matches literally.
std::string escape_pattern(std::string_view name) {
  std::string out;
  for (char c : name) {
    const auto u = static_cast<unsigned char>(c);
    const bool plain =
        u >= 0x80 || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!plain) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

bool only_blanks_and_semicolons(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    if (s[i] == ';') {
      ++i;
    } else if (size_t w = white_space_at(s, i)) {
      i += w;
    } else {
      return false;
    }
  }
  return true;
}

// ---- the steps of read_ldf ----

Result<double> read_speed(std::string_view text) {
  const auto m = KV_TRY(speed_pattern().search(text));
  if (!m) return fail("缺少 LIN_speed");
  const double speed = KV_TRY(number_text::parse_float(m->group(1)));
  if (!std::isfinite(speed) || speed < 1 || speed > 20) return fail("LIN 速率须为 1–20 kbit/s");
  return speed;
}

Result<std::string> read_version(std::string_view text) {
  const auto m = KV_TRY(version_pattern().search(text));
  if (!m) return fail("LIN 协议版本无效");
  return std::string(m->group(1));
}

Result<void> read_nodes(std::string_view text, Ldf& ldf) {
  const std::string_view body = KV_TRY(ldf_section(text, "Nodes"));
  const auto master = KV_TRY(master_pattern().search(body));
  if (!master) return fail("LDF 缺少主节点");
  ldf.master = std::string(master->group(1));
  const auto slaves = KV_TRY(slaves_pattern().search(body));
  if (!slaves) return fail("LDF 缺少从节点列表");
  std::set<std::string_view> names{master->group(1)};
  for (std::string_view s : split_trimmed(slaves->group(1), ',')) {
    if (s.empty()) continue;
    ldf.slaves.emplace_back(s);
    names.insert(s);
  }
  if (names.size() < ldf.slaves.size() + 1) return fail("LIN 节点名称重复");
  return {};
}

// The names of the model's nodes, master included; they view the model's own texts.
using NodeNames = std::set<std::string_view>;

NodeNames node_names(const Ldf& ldf) {
  NodeNames out{ldf.master};
  out.insert(ldf.slaves.begin(), ldf.slaves.end());
  return out;
}

Result<void> read_signals(std::string_view text, const NodeNames& nodes, Ldf& ldf) {
  const std::string_view body = KV_TRY(ldf_section(text, "Signals"));
  for (std::string_view def : statements(body)) {
    const auto parts = cut(def, ':');
    if (!parts) return fail("LDF 信号定义缺少冒号");
    const std::string_view name = trim(parts->first);
    const std::vector<std::string_view> fields = split_trimmed(parts->second, ',');
    if (fields.size() < 3 || parts->second.find('{') != std::string_view::npos)
      return fail("当前支持标量 LIN 信号，数组初值请转换为标量");
    // Both numbers are read in full before their ranges are judged.
    const uint64_t bits = KV_TRY(ldf_int(fields[0]));
    const uint64_t initial = KV_TRY(ldf_int(fields[1]));
    if (bits == 0 || bits > 64 || (bits < 64 && initial >> bits != 0))
      return fail("LIN 信号宽度或初值无效");
    Signal s;
    s.name = std::string(name);
    s.bits = static_cast<uint8_t>(bits);
    s.initial = initial;
    for (size_t i = 2; i < fields.size(); ++i) {
      if (!nodes.contains(fields[i])) return fail("LIN 信号引用了未知节点");
      if (i == 2) s.publisher = std::string(fields[i]);
      else s.subscribers.emplace_back(fields[i]);
    }
    if (ldf.signals.contains(s.name)) return fail("LIN 信号名重复");
    std::string key = s.name;
    ldf.signals.emplace(std::move(key), std::move(s));
  }
  return {};
}

Result<void> read_placements(std::string_view block, const Ldf& ldf, Frame& frame) {
  uint64_t taken = 0;  // bit positions of the frame already placed (a frame has at most 64)
  for (std::string_view entry : statements(block)) {
    const auto parts = cut(entry, ',');
    if (!parts) return fail("LIN 信号位布局无效");
    const std::string_view name = trim(parts->first);
    const auto it = ldf.signals.find(std::string(name));
    if (it == ldf.signals.end()) return fail("LIN 帧引用未知信号");
    const Signal& s = it->second;
    const uint64_t start = KV_TRY(ldf_int(parts->second));
    if (start > 64 || start + s.bits > frame.length * 8 || s.publisher != frame.publisher)
      return fail("LIN 信号越界或发布节点不一致");
    const uint64_t width = s.bits == 64 ? ~uint64_t{0} : (uint64_t{1} << s.bits) - 1;
    const uint64_t mask = width << start;  // start + bits <= 64 here
    if (taken & mask) return fail("LIN 信号位重叠");
    taken |= mask;
    frame.signals.emplace_back(std::string(name), start);
  }
  return {};
}

bool length_implied_by_id(std::string_view version) {
  return version.starts_with("1.") || version == "2.0";
}

// The identifier ranges of the older LIN versions: 0-31 carry 2 bytes, 32-47 4 and 48-63 8. An
// identifier beyond 63 gets no length and is refused with the identifier check.
uint64_t length_of_id(uint64_t id) {
  if (id < 32) return 2;
  if (id < 48) return 4;
  return id < 64 ? 8 : 0;
}

Result<void> read_frames(std::string_view text, const NodeNames& nodes, Ldf& ldf) {
  const std::string_view body = KV_TRY(ldf_section(text, "Frames"));
  const std::vector<Block> blocks = KV_TRY(ldf_block(body));
  std::set<uint64_t> ids;
  std::set<std::string_view> names;
  for (const Block& b : blocks) {
    const auto parts = cut(b.head, ':');
    if (!parts) return fail("LIN 帧定义缺少冒号");
    const std::string_view name = trim(parts->first);
    const std::vector<std::string_view> fields = split_trimmed(parts->second, ',');
    // LIN 1.x and 2.0 let a frame leave out its length: the identifier implies it.
    const bool implied = fields.size() == 2 && length_implied_by_id(ldf.version);
    if (fields.size() != 3 && !implied) return fail("LIN 帧头无效");
    const uint64_t id = KV_TRY(ldf_int(fields[0]));
    const uint64_t length = implied ? length_of_id(id) : KV_TRY(ldf_int(fields[2]));
    if (id > 63 || length == 0 || length > 8 || !nodes.contains(fields[1]))
      return fail("LIN 帧 ID、长度或发布节点无效");
    if (!ids.insert(id).second || !names.insert(name).second) return fail("LIN 帧 ID 或名称重复");
    Frame frame;
    frame.name = std::string(name);
    frame.id = static_cast<uint8_t>(id);
    frame.publisher = std::string(fields[1]);
    frame.length = length;
    KV_CHECK(read_placements(b.body, ldf, frame));
    ldf.frames.push_back(std::move(frame));
  }
  return {};
}

const Frame* frame_named(const Ldf& ldf, std::string_view name) {
  for (const Frame& f : ldf.frames)
    if (f.name == name) return &f;
  return nullptr;
}

Result<void> read_schedules(std::string_view text, Ldf& ldf) {
  const Regex& entry_re = entry_pattern();
  const std::string_view body = KV_TRY(ldf_section(text, "Schedule_tables"));
  const std::vector<Block> blocks = KV_TRY(ldf_block(body));
  for (const Block& b : blocks) {
    const std::string_view table = trim(b.head);
    std::vector<Slot> slots;
    for (std::string_view entry : statements(b.body)) {
      const auto m = KV_TRY(entry_re.search(entry));
      if (!m) return fail("当前仅支持无条件帧调度项：Frame delay 10 ms");
      const Frame* frame = frame_named(ldf, m->group(1));
      if (!frame) return fail("调度表引用未知帧");
      const double delay = KV_TRY(number_text::parse_float(m->group(2)));
      const double minimal =
          (34.0 + 10.0 * static_cast<double>(frame->length + 1)) / ldf.speed_kbps;
      if (!std::isfinite(delay) || delay > kMaxDelayMs || delay < minimal)
        return fail("LIN 调度间隔不足以容纳完整帧或超过 60 s");
      slots.push_back(Slot{frame->name, delay});
    }
    if (slots.empty() || slots.size() > kMaxSlots || ldf.schedules.contains(std::string(table)))
      return fail("LIN 调度表为空、过长或重名");
    ldf.schedules.emplace(std::string(table), std::move(slots));
  }
  return {};
}

}  // namespace

std::string strip_comments(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t kept = 0;           // start of the text not yet copied
  bool closer_ahead = true;  // false once no "*/" follows: no later "/*" can close either
  size_t i = 0;
  while (i + 1 < text.size()) {
    if (text[i] != '/') {
      ++i;
      continue;
    }
    if (text[i + 1] == '*' && closer_ahead) {
      const size_t close = text.find("*/", i + 2);
      if (close != text.npos) {
        out.append(text.substr(kept, i - kept));
        i = kept = close + 2;
        continue;
      }
      closer_ahead = false;
    } else if (text[i + 1] == '/') {
      out.append(text.substr(kept, i - kept));
      const size_t lf = text.find('\n', i + 2);
      i = kept = lf == text.npos ? text.size() : lf;
      continue;
    }
    ++i;
  }
  out.append(text.substr(kept));
  return out;
}

Result<std::string_view> ldf_section(std::string_view text, std::string_view name) {
  const Regex opening(R"(\b)" + escape_pattern(name) + R"(\s*\{)");
  const auto m = KV_TRY(opening.search(text));
  if (!m) return fail("LDF 缺少 " + std::string(name));
  const size_t from = m->end;  // just after the opening brace
  size_t depth = 1;
  for (size_t i = from; i < text.size(); ++i) {
    if (text[i] == '{') {
      ++depth;
    } else if (text[i] == '}') {
      if (depth == 1) return text.substr(from, i - from);
      --depth;
    }
  }
  return fail("LDF " + std::string(name) + " 区块不完整");
}

Result<std::vector<Block>> ldf_block(std::string_view body) {
  std::vector<Block> out;
  size_t depth = 0;
  size_t head_start = 0;
  size_t open = 0;
  for (size_t i = 0; i < body.size(); ++i) {
    if (body[i] == '{') {
      if (depth == 0) open = i;
      ++depth;
    } else if (body[i] == '}') {
      if (depth == 0) return fail("LDF 花括号不匹配");
      if (depth > 1) {
        --depth;
        continue;
      }
      out.push_back(Block{trim(body.substr(head_start, open - head_start)),
                          body.substr(open + 1, i - open - 1)});
      depth = 0;
      head_start = i + 1;
    }
  }
  if (depth != 0 || !only_blanks_and_semicolons(body.substr(head_start)))
    return fail("LDF 区块不完整");
  return out;
}

Result<uint64_t> ldf_int(std::string_view text) {
  text = trim(text);
  if (text.starts_with("0x") || text.starts_with("0X"))
    return number_text::parse_hex_u64(text.substr(2));
  return number_text::parse_unsigned(text, UINT64_MAX);
}

Result<Ldf> read_ldf(std::string_view source) {
  if (source.size() > kMaxLdfBytes) return fail("LDF 超过 1 MiB");
  const std::string text = strip_comments(source);
  Ldf ldf;
  ldf.speed_kbps = KV_TRY(read_speed(text));
  ldf.version = KV_TRY(read_version(text));
  KV_CHECK(read_nodes(text, ldf));
  const NodeNames nodes = node_names(ldf);
  KV_CHECK(read_signals(text, nodes, ldf));
  KV_CHECK(read_frames(text, nodes, ldf));
  KV_CHECK(read_schedules(text, ldf));
  if (ldf.frames.empty() || ldf.schedules.empty()) return fail("LDF 没有帧或调度表");
  ldf.warnings.emplace_back(kReaderNote);
  return ldf;
}

}  // namespace kv::lin
