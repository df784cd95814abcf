#include "formats/trc.h"

#include <cmath>

#include <fmt/format.h>

#include "core/number_text.h"
#include "core/text.h"
#include "records/hex.h"

namespace kv::formats {

namespace nt = kv::number_text;

namespace {

// A time offset in milliseconds -> microseconds, rounded half away from zero.
Result<uint64_t> trc_time(std::string_view f) {
  double ms = KV_TRY(nt::parse_float(f));
  if (!std::isfinite(ms) || ms < 0 || ms > 9'007'199'254'740.0) return fail("时间戳无效");
  return static_cast<uint64_t>(std::round(ms * 1000));
}

// The field of a named column of a version 2 line.
Result<std::string_view> column(std::span<const std::string_view> fields, const TrcLayout& layout,
                                std::string_view col) {
  auto it = layout.columns.find(col);
  if (it == layout.columns.end()) return fail(fmt::format("TRC 缺少 {} 列", col));
  if (it->second >= fields.size()) return fail("TRC 行截断");
  return fields[it->second];
}

Result<TraceFields> trc2_fields(std::span<const std::string_view> fields, const TrcLayout& layout) {
  const auto& columns = layout.columns;
  TraceFields lf;
  std::string_view type = KV_TRY(column(fields, layout, "T"));
  bool fd_type = type == "FD" || type == "FB" || type == "FE" || type == "BI";
  if (!fd_type && type != "DT" && type != "RR") return fail(fmt::format("不支持的 TRC 对象 {}", type));
  if (columns.count("l")) {
    std::string_view l = KV_TRY(column(fields, layout, "l"));
    lf.length = KV_TRY(nt::parse_uint<uint64_t>(l));
  } else {
    std::string_view l = KV_TRY(column(fields, layout, "L"));
    uint64_t dlc = KV_TRY(nt::parse_uint<uint64_t>(l));
    if (fd_type) {
      if (dlc >= 16) return fail("TRC FD DLC 无效");
      lf.length = len_from_dlc(static_cast<uint8_t>(dlc));
    } else {
      lf.length = dlc;
    }
  }
  lf.id = KV_TRY(column(fields, layout, "I"));
  std::string_view o = KV_TRY(column(fields, layout, "O"));
  lf.original = KV_TRY(trc_time(o));
  if (columns.count("B")) {
    std::string_view b = KV_TRY(column(fields, layout, "B"));
    lf.channel = KV_TRY(nt::parse_uint<uint16_t>(b));
  }
  lf.extended = lf.id.size() >= 5;
  std::string_view d = KV_TRY(column(fields, layout, "d"));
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

Result<TraceFields> trc1_fields(std::span<const std::string_view> fields, std::string_view version) {
  TraceFields lf;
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

}  // namespace

Result<bool> read_trc_header(std::string_view t, TrcLayout& layout) {
  if (t.size() >= 14 && t.starts_with(";$FILEVERSION=")) {
    std::string_view v = trim_white_space(t.substr(14));
    if (v != "1.0" && v != "1.1" && v != "1.3" && v != "2.0" && v != "2.1")
      return fail(fmt::format("不支持的 TRC 版本 {}", v));
    layout.version = std::string(v);
    return true;
  }
  if (t.size() >= 10 && t.starts_with(";$COLUMNS=")) {
    layout.columns.clear();
    size_t idx = 0;
    for (std::string_view name : split_at(t.substr(10), ','))
      layout.columns[std::string(trim_white_space(name))] = idx++;
    return true;
  }
  return false;
}

Result<TraceFields> trc_fields(std::span<const std::string_view> fields, const TrcLayout& layout) {
  if (layout.version.starts_with("2")) return trc2_fields(fields, layout);
  return trc1_fields(fields, layout.version);
}

Result<Log> read_trc(ByteStream& source, std::string_view name, const Progress& progress,
                     uint64_t total) {
  return read_trace(source, name, TraceMode::Trc, progress, total);
}

}  // namespace kv::formats
