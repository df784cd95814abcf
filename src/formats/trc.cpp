#include "formats/trc.h"

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/number_text.h"
#include "core/shared_text.h"
#include "core/text.h"
#include "formats/text_reader.h"
#include "records/frame_check.h"
#include "records/hex.h"

namespace kv::formats {

namespace nt = kv::number_text;

namespace {

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

Result<Dir> parse_rx_tx(std::string_view f) {
  std::string u = upper_ascii(f);
  if (u == "RX") return Dir::Rx;
  if (u == "TX") return Dir::Tx;
  return fail("方向无效");
}

Result<uint64_t> trc_time(std::string_view f) {
  double ms = KV_TRY(nt::parse_float(f));
  if (!std::isfinite(ms) || ms < 0 || ms > 9'007'199'254'740.0) return fail("时间戳无效");
  return static_cast<uint64_t>(std::round(ms * 1000));
}

// What one frame line gives before completion.
struct LineFields {
  uint16_t channel = 1;
  std::string_view id;
  bool extended = false;
  Dir dir = Dir::Unknown;
  bool remote = false;
  uint64_t length = 0;
  uint64_t original = 0;
  bool fd = false, brs = false;
  size_t payload_at = 0;
  uint64_t max_len = 8;
};

struct TextLogReader {
  TextLogReader(ByteStream& s, std::string_view n, bool bm, const Progress& p, uint64_t t)
      : src(s), name(n), busmaster(bm), progress(p), total(t) {}
  ByteStream& src;
  std::string_view name;
  bool busmaster;
  const Progress& progress;
  uint64_t total;

  uint32_t line_no = 0;
  uint64_t consumed = 0;
  std::string version = "1.0";
  std::map<std::string, size_t, std::less<>> columns;
  uint64_t day_offset = 0;
  uint64_t prev_tod = 0;
  std::optional<uint64_t> first_time;
  Log log;
  SharedText source;
  std::vector<std::string_view> fields;

  Result<std::string_view> column(std::string_view col) {
    auto it = columns.find(col);
    if (it == columns.end()) return fail(fmt::format("TRC 缺少 {} 列", col));
    if (it->second >= fields.size()) return fail("TRC 行截断");
    return fields[it->second];
  }

  Result<LineFields> busmaster_line() {
    LineFields lf;
    if (fields.size() < 6) return fail("BUSMASTER 行截断");
    uint64_t part[5] = {};
    size_t parts = 0;
    std::string_view t = fields[0];
    for (;;) {
      size_t colon = t.find(':');
      uint64_t v = KV_TRY(nt::parse_uint<uint64_t>(t.substr(0, colon)));
      if (parts < 5) part[parts] = v;
      ++parts;
      if (colon == t.npos) break;
      t.remove_prefix(colon + 1);
    }
    if (parts != 4 || part[0] >= 24 || part[1] > 59 || part[2] > 59 || part[3] > 9999)
      return fail("BUSMASTER 时间戳无效");
    uint64_t tod = (part[0] * 3600 + part[1] * 60 + part[2]) * 1'000'000 + part[3] * 100;
    if (tod + 43'200'000'000ull < prev_tod) day_offset += 86'400'000'000ull;
    std::string type = upper_ascii(fields[4]);
    if (type != "S" && type != "X" && type != "SR" && type != "XR")
      return fail("不支持的 BUSMASTER 帧类型");
    lf.extended = type[0] == 'X';
    lf.remote = type.back() == 'R';
    lf.channel = KV_TRY(nt::parse_uint<uint16_t>(fields[2]));
    lf.dir = KV_TRY(parse_rx_tx(fields[1]));
    lf.length = KV_TRY(nt::parse_uint<uint64_t>(fields[5]));
    lf.original = day_offset + tod;
    prev_tod = tod;
    lf.id = fields[3];
    lf.payload_at = 6;
    lf.max_len = 8;
    return lf;
  }

  Result<LineFields> trc2_line() {
    LineFields lf;
    std::string_view type = KV_TRY(column("T"));
    bool fd_type = type == "FD" || type == "FB" || type == "FE" || type == "BI";
    if (!fd_type && type != "DT" && type != "RR") return fail(fmt::format("不支持的 TRC 对象 {}", type));
    if (columns.count("l")) {
      std::string_view l = KV_TRY(column("l"));
      lf.length = KV_TRY(nt::parse_uint<uint64_t>(l));
    } else {
      std::string_view l = KV_TRY(column("L"));
      uint64_t dlc = KV_TRY(nt::parse_uint<uint64_t>(l));
      if (fd_type) {
        if (dlc >= 16) return fail("TRC FD DLC 无效");
        lf.length = len_from_dlc(static_cast<uint8_t>(dlc));
      } else {
        lf.length = dlc;
      }
    }
    lf.id = KV_TRY(column("I"));
    std::string_view o = KV_TRY(column("O"));
    lf.original = KV_TRY(trc_time(o));
    if (columns.count("B")) {
      std::string_view b = KV_TRY(column("B"));
      lf.channel = KV_TRY(nt::parse_uint<uint16_t>(b));
    }
    lf.extended = lf.id.size() >= 5;
    std::string_view d = KV_TRY(column("d"));
    lf.dir = KV_TRY(parse_rx_tx(d));
    lf.fd = fd_type;
    lf.brs = type == "FB" || type == "BI";
    lf.remote = type == "RR";
    auto data = columns.find("D");
    if (data == columns.end()) return fail("TRC 缺少 D 列");
    lf.payload_at = data->second;
    lf.max_len = fd_type ? 64 : 8;
    return lf;
  }

  Result<LineFields> trc1_line() {
    LineFields lf;
    size_t id_at, dlc_at, dir_at = 0;
    if (version == "1.3") {
      lf.channel = KV_TRY(nt::parse_uint<uint16_t>(fields[2]));
      dir_at = 3, id_at = 4, dlc_at = 6, lf.payload_at = 7;
    } else if (version == "1.1") {
      dir_at = 2, id_at = 3, dlc_at = 4, lf.payload_at = 5;
    } else {
      id_at = 2, dlc_at = 3, lf.payload_at = 4;
    }
    if (id_at >= fields.size()) return fail("TRC 缺少 ID");
    lf.id = fields[id_at];
    lf.original = KV_TRY(trc_time(fields[1]));
    lf.extended = lf.id.size() >= 5;
    if (dir_at) lf.dir = KV_TRY(parse_rx_tx(fields[dir_at]));
    lf.remote = lf.payload_at < fields.size() && fields[lf.payload_at] == "RTR";
    if (dlc_at >= fields.size()) return fail("TRC 缺少 DLC");
    lf.length = KV_TRY(nt::parse_uint<uint64_t>(fields[dlc_at]));
    lf.max_len = 8;
    return lf;
  }

  Result<void> frame_line() {
    if (fields.size() < 4) return fail("日志行截断");
    LineFields lf;
    if (busmaster) lf = KV_TRY(busmaster_line());
    else if (starts_with(version, "2")) lf = KV_TRY(trc2_line());
    else lf = KV_TRY(trc1_line());

    if (lf.length > lf.max_len) return fail("帧长度超出范围");
    std::string_view id = lf.id;
    while (starts_with(id, "0x")) id.remove_prefix(2);
    while (starts_with(id, "0X")) id.remove_prefix(2);
    uint64_t idv = KV_TRY(nt::parse_hex_u64(id));
    if (idv > UINT32_MAX) return fail(nt::kTooLarge);
    Payload data;
    if (!lf.remote) {
      if (fields.size() < lf.payload_at) return fail("缺少载荷");
      size_t chars = 0;
      bool ascii = true;
      for (size_t i = lf.payload_at; i < fields.size(); ++i) {
        chars += fields[i].size();
        for (char c : fields[i]) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
      }
      if (!ascii || chars != 2 * lf.length) return fail("载荷长度不符");
      data.reserve(lf.length);
      int hi = -1;
      for (size_t i = lf.payload_at; i < fields.size(); ++i) {
        for (char c : fields[i]) {
          int d = hex_digit(c);
          if (d < 0) return fail(nt::kInvalidDigit);
          if (hi < 0) {
            hi = d;
          } else {
            data.push_back(static_cast<uint8_t>(hi << 4 | d));
            hi = -1;
          }
        }
      }
    }
    if (!first_time) first_time = lf.original;
    if (lf.original < *first_time) return fail("时间早于首帧");
    Frame f;
    f.key = Key{lf.channel, static_cast<uint32_t>(idv), lf.extended};
    f.us = lf.original - *first_time;
    f.original = lf.original;
    f.dir = lf.dir;
    f.fd = lf.fd;
    f.brs = lf.brs;
    if (lf.remote) f.remote = static_cast<uint8_t>(lf.length);
    f.data = std::move(data);
    f.source = source;
    KV_CHECK(check_frame(f));
    push_frame(log, std::move(f));
    return {};
  }

  Result<Log> run() {
    log.name = std::string(name);
    source = SharedText(name);
    for (;;) {
      auto next = KV_TRY(src.next_line(kMaxLine, kLineTooLong));
      if (!next) {
        if (log.frames.empty()) return fail("未找到 CAN 数据帧");
        if (progress && !progress(total, consumed, log.frames)) return fail(std::string(kCancelled));
        return std::move(log);
      }
      std::string_view raw = *next;
      if (!utf8_valid(raw)) return fail(std::string(kInvalidUtf8));
      ++line_no;
      consumed += raw.size();
      if (line_no % 4096 == 1 && progress && !progress(total, consumed, log.frames))
        return fail(std::string(kCancelled));
      std::string_view t = clean_line(raw);
      if (t.size() >= 14 && starts_with(t, ";$FILEVERSION=")) {
        std::string_view v = trim_white_space(t.substr(14));
        if (v != "1.0" && v != "1.1" && v != "1.3" && v != "2.0" && v != "2.1")
          return fail(fmt::format("不支持的 TRC 版本 {}", v));
        version = std::string(v);
        continue;
      }
      if (t.size() >= 10 && starts_with(t, ";$COLUMNS=")) {
        columns.clear();
        std::string_view rest = t.substr(10);
        size_t idx = 0;
        for (;;) {
          size_t comma = rest.find(',');
          columns[std::string(trim_white_space(rest.substr(0, comma)))] = idx++;
          if (comma == rest.npos) break;
          rest.remove_prefix(comma + 1);
        }
        continue;
      }
      if (t.find("***DEC***") != t.npos) return fail("BUSMASTER 十进制日志尚不支持，请导出 HEX 日志");
      if (t.empty() || starts_with(t, ";") || starts_with(t, "***") ||
          (busmaster && starts_with(t, "<Time>")))
        continue;
      split_white_space(t, fields);
      Result<void> r = frame_line();
      if (!r) return std::unexpected(std::move(r.error()).context(fmt::format("{}:{}", name, line_no)));
    }
  }
};

}  // namespace

Result<Log> read_text_log(ByteStream& source, std::string_view name, std::string_view tag,
                          const Progress& progress, uint64_t total) {
  TextLogReader r(source, name, tag == "busmaster", progress, total);
  return r.run();
}

}  // namespace kv::formats
