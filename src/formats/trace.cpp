#include "formats/trace.h"

#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/number_text.h"
#include "core/shared_text.h"
#include "core/text.h"
#include "formats/busmaster.h"
#include "formats/line_reader.h"
#include "formats/line_slices.h"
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

// What crosses from line to line.
struct TraceState {
  TraceMode mode = TraceMode::Trc;
  TrcLayout layout;
  BusmasterClock clock;
  std::optional<uint64_t> first_time;  // original time of the log's first frame
  uint64_t status_lines = 0;           // TRC hardware status lines skipped so far
};

// The per-line parse of a whole source, or of one slice of it (formats/line_slices): everything
// it needs is here, nothing outside. Read ahead of the slices before it, a slice takes the layout
// the first slice left and notes whether its frame lines used it before its own header lines set
// it; it leaves the clock's day and the time base open (frames keep their times of day, `us` is
// unset) and settles them once the true state at its start is known.
struct TraceParser {
  using State = TraceState;

  TraceParser(const TraceState& in, uint64_t, bool ahead, SharedText text)
      : source(std::move(text)), st(in), ahead_(ahead), assumed_(in.layout) {
    if (ahead) {
      st.clock = BusmasterClock();
      st.clock.previous_known = false;
      st.first_time.reset();
      st.status_lines = 0;  // its own, added to those before it once joined
    }
  }

  SharedText source;
  Log log;
  PayloadArena arena;
  bool index = true;  // whether frames go to the index as they come
  TraceState st;
  std::vector<std::string_view> fields;

  LineResult line(std::string_view t) {
    auto header = read_trc_header(t, st.layout);
    if (!header) return std::unexpected(LineFailure(std::move(header.error()), false));
    if (*header) {
      (t.starts_with(";$FILEVERSION=") ? own_version_ : own_columns_) = true;
      return {};
    }
    if (t.find("***DEC***") != t.npos)
      return file_failure("BUSMASTER 十进制日志尚不支持，请导出 HEX 日志");
    if (t.empty() || t.starts_with(";") || t.starts_with("***") ||
        (st.mode == TraceMode::Busmaster && t.starts_with("<Time>")))
      return {};
    split_white_space(t, fields);
    took_version_ = took_version_ || !own_version_;
    took_columns_ = took_columns_ || !own_columns_;
    return frame_line();
  }

  bool settle(const TraceState& truth, const Log&) {
    if ((took_version_ && truth.layout.version != assumed_.version) ||
        (took_columns_ && truth.layout.columns != assumed_.columns))
      return false;
    // The days before the slice, and the one its first line starts when it lies more than half a
    // day before the line before it.
    uint64_t offset = truth.clock.day_offset;
    if (st.clock.first && *st.clock.first + kHalfDay < truth.clock.previous) offset += kDay;
    retime_ = {};
    if (!log.frames.empty()) {
      const uint64_t first = truth.first_time.value_or(*log.frames.front().original() + offset);
      if (min_original_ + offset < first) return false;  // a frame earlier than the first
      // The latest frame is the one the frame check would refuse first: read again for its text.
      const uint64_t latest = max_original_ + offset - first;
      if (latest >> 53) return false;
      // The frames are moved to these times as they are placed in the log.
      retime_ = Retime{.on = true, .shift = offset, .base = first};
      log.latest_us = latest;
      st.first_time = first;
    } else {
      st.first_time = truth.first_time;
    }
    if (!own_version_) st.layout.version = truth.layout.version;
    if (!own_columns_) {
      st.layout.columns = truth.layout.columns;
      st.layout.at = truth.layout.at;
    }
    if (st.clock.first) st.clock.day_offset += offset;
    else st.clock = truth.clock;
    st.clock.previous_known = true;
    st.clock.first.reset();
    st.status_lines += truth.status_lines;
    return true;
  }

  const TraceState& state() const { return st; }
  Retime retime() const { return retime_; }

 private:
  Result<void> frame_line() {
    if (fields.size() < 4) return fail("日志行截断");
    if (st.mode == TraceMode::Trc && trc_status_line(fields, st.layout)) {
      ++st.status_lines;
      return {};
    }
    TraceFields lf;
    if (st.mode == TraceMode::Busmaster) lf = KV_TRY(busmaster_fields(fields, st.clock));
    else lf = KV_TRY(trc_fields(fields, st.layout));

    if (lf.length > lf.max_len) return fail("帧长度超出范围");
    std::string_view id = lf.id;
    while (id.starts_with("0x")) id.remove_prefix(2);
    while (id.starts_with("0X")) id.remove_prefix(2);
    uint32_t idv = lf.error && lf.id.empty() ? 0 : KV_TRY(nt::parse_hex_uint<uint32_t>(id));
    uint8_t bytes[64];
    size_t count = 0;
    // Commonly one field of two digits per byte, read as such; any other payload text (a
    // faulty one among them) is read as the digits of all its fields joined.
    bool pairs =
        !lf.remote && fields.size() >= lf.payload_at && fields.size() - lf.payload_at == lf.length;
    for (size_t i = 0; pairs && i < lf.length; ++i) {
      const std::string_view b = fields[lf.payload_at + i];
      const uint8_t hi = b.size() == 2 ? kHexDigitValue[static_cast<unsigned char>(b[0])] : 0xFF;
      const uint8_t lo = b.size() == 2 ? kHexDigitValue[static_cast<unsigned char>(b[1])] : 0xFF;
      pairs = !((hi | lo) & 0x80);
      bytes[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    if (pairs) count = lf.length;
    if (!lf.remote && !pairs) {
      if (fields.size() < lf.payload_at) return fail("缺少载荷");
      size_t chars = 0;
      bool ascii = true;
      for (size_t i = lf.payload_at; i < fields.size(); ++i) {
        chars += fields[i].size();
        for (char c : fields[i]) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
      }
      if (!ascii || chars != 2 * lf.length) return fail("载荷长度不符");
      int hi = -1;
      for (size_t i = lf.payload_at; i < fields.size(); ++i) {
        for (char c : fields[i]) {
          int d = hex_digit(c);
          if (d < 0) return fail(nt::kInvalidDigit);
          if (hi < 0) {
            hi = d;
          } else {
            bytes[count++] = static_cast<uint8_t>(hi << 4 | d);
            hi = -1;
          }
        }
      }
    }
    Frame f;
    if (ahead_) {
      // The time base waits for settle; until then the frame keeps its own time.
      min_original_ = std::min(min_original_, lf.original);
      max_original_ = std::max(max_original_, lf.original);
    } else {
      if (!st.first_time) st.first_time = lf.original;
      if (lf.original < *st.first_time) return fail("时间早于首帧");
      f.us = lf.original - *st.first_time;
    }
    f.key = Key{lf.channel, idv, lf.extended};
    f.set_original(lf.original);
    f.dir = lf.dir;
    f.fd = lf.fd;
    f.brs = lf.brs;
    f.error = lf.error;
    if (lf.remote) f.set_remote(static_cast<uint8_t>(lf.length));
    f.data.assign({bytes, count}, arena);
    f.source = source;
    KV_CHECK(check_frame(f));
    if (index) push_frame(log, std::move(f));
    else push_frame_unindexed(log, std::move(f));
    return {};
  }

  bool ahead_;
  TrcLayout assumed_;
  bool own_version_ = false, own_columns_ = false;
  bool took_version_ = false, took_columns_ = false;
  uint64_t min_original_ = UINT64_MAX, max_original_ = 0;
  Retime retime_;
};

}  // namespace

Result<Dir> parse_rx_tx(std::string_view f) {
  if (equals_lowered(f, "rx")) return Dir::Rx;
  if (equals_lowered(f, "tx")) return Dir::Tx;
  return fail("方向无效");
}

Result<Log> read_trace(ByteStream& source, std::string_view name, TraceMode mode,
                       const Progress& progress, uint64_t total, const ReadOptions& options) {
  TraceState start;
  start.mode = mode;
  TraceParser p(start, 0, false, SharedText(name));
  p.log.name = std::string(name);
  // Frame lines are 40 bytes and more; reserving spares the list's regrowth copies.
  if (source.size() > 0) reserve_frames(p.log, std::min<uint64_t>(source.size() / 40, 1u << 24));
  uint64_t status_lines = 0;
  if (options.sliced(source.size())) {
    status_lines =
        KV_TRY(read_in_slices(source, name, kTraceLines, progress, total, options, p)).status_lines;
  } else {
    LineReader lines(source, name, kTraceLines);
    KV_CHECK(lines.run(progress, total, p.log.frames,
                       [&](std::string_view text, uint64_t) { return p.line(text); }));
    status_lines = p.state().status_lines;
  }
  if (p.log.frames.empty()) return fail("未找到 CAN 数据帧");
  if (status_lines > 0) {
    Mark m;
    m.us = 0;
    m.end = -1;
    m.name = fmt::format("TRC · 已跳过 {} 个状态行（ST）", status_lines);
    p.log.events.push_back(std::move(m));
  }
  return std::move(p.log);
}

}  // namespace kv::formats
