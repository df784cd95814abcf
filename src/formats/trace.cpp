#include "formats/trace.h"

#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/number_text.h"
#include "core/shared_text.h"
#include "core/text.h"
#include "formats/busmaster.h"
#include "formats/line_reader.h"
#include "formats/trc.h"
#include "records/frame_check.h"

namespace kv::formats {

namespace nt = kv::number_text;

namespace {

std::string trace_line_context(std::string_view name, uint64_t line) {
  return fmt::format("{}:{}", name, line);
}

// Over-long lines fail without context; progress before lines 1, 4097, ... counting the line
// itself, and once more at the end.
const LineRules kTraceLines{.context = trace_line_context,
                            .overlong_in_context = false,
                            .done_through_line = true,
                            .again_at_end = true};

// The per-line parse of one read: everything it needs is here, nothing outside.
struct TraceParser {
  TraceMode mode = TraceMode::Trc;
  SharedText source;
  Log log;
  TrcLayout layout;
  BusmasterClock clock;
  std::optional<uint64_t> first_time;
  std::vector<std::string_view> fields;

  LineResult line(std::string_view t) {
    auto header = read_trc_header(t, layout);
    if (!header) return std::unexpected(LineFailure(std::move(header.error()), false));
    if (*header) return {};
    if (t.find("***DEC***") != t.npos)
      return file_failure("BUSMASTER 十进制日志尚不支持，请导出 HEX 日志");
    if (t.empty() || t.starts_with(";") || t.starts_with("***") ||
        (mode == TraceMode::Busmaster && t.starts_with("<Time>")))
      return {};
    split_white_space(t, fields);
    return frame_line();
  }

  Result<void> frame_line() {
    if (fields.size() < 4) return fail("日志行截断");
    TraceFields lf;
    if (mode == TraceMode::Busmaster) lf = KV_TRY(busmaster_fields(fields, clock));
    else lf = KV_TRY(trc_fields(fields, layout));

    if (lf.length > lf.max_len) return fail("帧长度超出范围");
    std::string_view id = lf.id;
    while (id.starts_with("0x")) id.remove_prefix(2);
    while (id.starts_with("0X")) id.remove_prefix(2);
    uint32_t idv = KV_TRY(nt::parse_hex_uint<uint32_t>(id));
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
    f.key = Key{lf.channel, idv, lf.extended};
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
};

}  // namespace

Result<Dir> parse_rx_tx(std::string_view f) {
  std::string u = upper_ascii(f);
  if (u == "RX") return Dir::Rx;
  if (u == "TX") return Dir::Tx;
  return fail("方向无效");
}

Result<Log> read_trace(ByteStream& source, std::string_view name, TraceMode mode,
                       const Progress& progress, uint64_t total) {
  TraceParser p;
  p.mode = mode;
  p.source = SharedText(name);
  p.log.name = std::string(name);
  LineReader lines(source, name, kTraceLines);
  KV_CHECK(lines.run(progress, total, p.log.frames,
                     [&](std::string_view text, uint64_t) { return p.line(text); }));
  if (p.log.frames.empty()) return fail("未找到 CAN 数据帧");
  return std::move(p.log);
}

}  // namespace kv::formats
