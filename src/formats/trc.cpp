#include "formats/trc.h"

#include <cmath>

#include <fmt/format.h>

#include "core/number_text.h"
#include "core/text.h"
#include "formats/trace.h"
#include "records/hex.h"

namespace kv::formats {

namespace nt = kv::number_text;

namespace {

// Milliseconds written as up to 12 digits, optionally with a point and 1 to 3 decimals: the exact
// count of microseconds is the value that rounding the float reading gives (its error stays far
// below half a microsecond at this magnitude). False for every other form.
bool exact_trc_micros(std::string_view f, uint64_t& us) {
  const char* p = f.data();
  const char* const end = p + f.size();
  const char* q = p;
  uint64_t whole = 0;
  while (q != end && q - p < 13 && static_cast<unsigned>(*q - '0') < 10)
    whole = whole * 10 + static_cast<unsigned>(*q++ - '0');
  if (q == p || q - p > 12) return false;
  uint64_t frac = 0;
  if (q != end) {
    if (*q != '.' || end - q < 2 || end - q > 4) return false;
    for (const char* d = q + 1; d != end; ++d) {
      if (static_cast<unsigned>(*d - '0') >= 10) return false;
      frac = frac * 10 + static_cast<unsigned>(*d - '0');
    }
    for (auto d = end - q - 1; d < 3; ++d) frac *= 10;
  }
  us = whole * 1000 + frac;
  return true;
}

// A time offset in milliseconds -> microseconds, rounded half away from zero.
Result<uint64_t> trc_time(std::string_view f) {
  if (uint64_t us; exact_trc_micros(f, us)) return us;
  double ms = KV_TRY(nt::parse_float(f));
  if (!std::isfinite(ms) || ms < 0 || ms > 9'007'199'254'740.0) return fail("时间戳无效");
  return static_cast<uint64_t>(std::round(ms * 1000));
}

// Why a version 2 line has no field for a column.
[[gnu::cold, gnu::noinline]] Result<std::string_view> missing_column(size_t at,
                                                                     std::string_view name) {
  if (at == TrcLayout::kNone) return fail(fmt::format("TRC 缺少 {} 列", name));
  return fail("TRC 行截断");
}

// The field of a column of a version 2 line (kNone lies beyond every line).
inline Result<std::string_view> column(std::span<const std::string_view> fields, size_t at,
                                       std::string_view name) {
  if (at < fields.size()) return fields[at];
  return missing_column(at, name);
}

// An error line. Written with every column (2.1: the identifier "-"), it reads by the layout;
// version 2.0 leaves the identifier and length columns empty, so the columns after them stand
// that many fields earlier and the payload is what follows the direction.
Result<TraceFields> trc2_error_fields(std::span<const std::string_view> fields,
                                      const TrcLayout& layout) {
  TrcLayout::Places at = layout.at;
  TraceFields lf;
  lf.error = true;
  lf.max_len = 8;
  const bool whole = at.d != TrcLayout::kNone && at.d < fields.size() && parse_rx_tx(fields[at.d]);
  if (!whole) {
    const size_t length_at = at.l != TrcLayout::kNone ? at.l : at.L;
    auto earlier = [&](size_t& place) {
      if (place == TrcLayout::kNone) return;
      size_t gone = 0;
      for (size_t empty : {at.I, length_at})
        if (empty != TrcLayout::kNone && empty < place) ++gone;
      place -= gone;
    };
    TrcLayout::Places shifted = at;
    for (size_t* place : {&shifted.O, &shifted.B, &shifted.d, &shifted.D}) earlier(*place);
    at = shifted;
  }
  std::string_view o = KV_TRY(column(fields, at.O, "O"));
  lf.original = KV_TRY(trc_time(o));
  if (at.B != TrcLayout::kNone) {
    std::string_view b = KV_TRY(column(fields, at.B, "B"));
    lf.channel = KV_TRY(nt::parse_uint<uint16_t>(b));
  }
  std::string_view d = KV_TRY(column(fields, at.d, "d"));
  lf.dir = KV_TRY(parse_rx_tx(d));
  if (at.D == TrcLayout::kNone) return fail("TRC 缺少 D 列");
  lf.payload_at = at.D;
  if (whole && (at.l != TrcLayout::kNone || at.L != TrcLayout::kNone)) {
    std::string_view l = KV_TRY(column(fields, at.l != TrcLayout::kNone ? at.l : at.L,
                                       at.l != TrcLayout::kNone ? "l" : "L"));
    lf.length = KV_TRY(nt::parse_uint<uint64_t>(l));
  } else {
    size_t chars = 0;
    for (size_t i = lf.payload_at; i < fields.size(); ++i) chars += fields[i].size();
    lf.length = chars / 2;  // an odd count fails the payload check
  }
  return lf;
}

Result<TraceFields> trc2_fields(std::span<const std::string_view> fields, const TrcLayout& layout) {
  const TrcLayout::Places& at = layout.at;
  TraceFields lf;
  std::string_view type = KV_TRY(column(fields, at.T, "T"));
  if (type == "ER") return trc2_error_fields(fields, layout);
  bool fd_type = type == "FD" || type == "FB" || type == "FE" || type == "BI";
  if (!fd_type && type != "DT" && type != "RR")
    return fail(fmt::format("不支持的 TRC 对象 {}", type));
  if (at.l != TrcLayout::kNone) {
    std::string_view l = KV_TRY(column(fields, at.l, "l"));
    lf.length = KV_TRY(nt::parse_uint<uint64_t>(l));
  } else {
    std::string_view l = KV_TRY(column(fields, at.L, "L"));
    uint64_t dlc = KV_TRY(nt::parse_uint<uint64_t>(l));
    if (fd_type) {
      if (dlc >= 16) return fail("TRC FD DLC 无效");
      lf.length = len_from_dlc(static_cast<uint8_t>(dlc));
    } else {
      lf.length = dlc;
    }
  }
  lf.id = KV_TRY(column(fields, at.I, "I"));
  std::string_view o = KV_TRY(column(fields, at.O, "O"));
  lf.original = KV_TRY(trc_time(o));
  if (at.B != TrcLayout::kNone) {
    std::string_view b = KV_TRY(column(fields, at.B, "B"));
    lf.channel = KV_TRY(nt::parse_uint<uint16_t>(b));
  }
  lf.extended = lf.id.size() >= 5;
  std::string_view d = KV_TRY(column(fields, at.d, "d"));
  lf.dir = KV_TRY(parse_rx_tx(d));
  lf.fd = fd_type;
  lf.brs = type == "FB" || type == "BI";
  lf.remote = type == "RR";
  if (at.D == TrcLayout::kNone) return fail("TRC 缺少 D 列");
  lf.payload_at = at.D;
  lf.max_len = fd_type ? 64 : 8;
  return lf;
}

// The field of a version 1 line that holds its direction, or "Warng" or "Error" (1.0 has none).
size_t trc1_type_at(std::string_view version) {
  return version == "1.3" ? 3 : version == "1.1" ? 2 : 0;
}

Result<TraceFields> trc1_fields(std::span<const std::string_view> fields,
                                std::string_view version) {
  TraceFields lf;
  size_t id_at, dlc_at;
  const size_t dir_at = trc1_type_at(version);
  if (version == "1.3") {
    lf.channel = KV_TRY(nt::parse_uint<uint16_t>(fields[2]));
    id_at = 4, dlc_at = 6, lf.payload_at = 7;
  } else if (version == "1.1") {
    id_at = 3, dlc_at = 4, lf.payload_at = 5;
  } else {
    id_at = 2, dlc_at = 3, lf.payload_at = 4;
  }
  if (id_at >= fields.size()) return fail("TRC 缺少 ID");
  lf.id = fields[id_at];
  lf.original = KV_TRY(trc_time(fields[1]));
  lf.extended = lf.id.size() >= 5;
  // An error line keeps its identifier field: there it holds the kind of the error.
  lf.error = dir_at && equals_lowered(fields[dir_at], "error");
  if (dir_at && !lf.error) lf.dir = KV_TRY(parse_rx_tx(fields[dir_at]));
  lf.remote = !lf.error && lf.payload_at < fields.size() && fields[lf.payload_at] == "RTR";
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
    auto place = [&](std::string_view name) {
      auto it = layout.columns.find(name);
      return it == layout.columns.end() ? TrcLayout::kNone : it->second;
    };
    layout.at = {place("T"), place("l"), place("L"), place("I"),
                 place("O"), place("B"), place("d"), place("D")};
    return true;
  }
  return false;
}

bool trc_status_line(std::span<const std::string_view> fields, const TrcLayout& layout) {
  if (layout.version.starts_with("2")) {
    const size_t t = layout.at.T;
    return t < fields.size() && fields[t] == "ST";
  }
  // Version 1.0 has no field for the kind of a line: it writes bus states with the identifier
  // FFFFFFFF, which no frame can have.
  const size_t at = trc1_type_at(layout.version);
  if (at == 0) return fields.size() > 2 && equals_lowered(fields[2], "ffffffff");
  return at < fields.size() && equals_lowered(fields[at], "warng");
}

Result<TraceFields> trc_fields(std::span<const std::string_view> fields, const TrcLayout& layout) {
  if (layout.version.starts_with("2")) return trc2_fields(fields, layout);
  return trc1_fields(fields, layout.version);
}

Result<Log> read_trc(ByteStream& source, std::string_view name, const Progress& progress,
                     uint64_t total, const ReadOptions& options) {
  return read_trace(source, name, TraceMode::Trc, progress, total, options);
}

}  // namespace kv::formats
