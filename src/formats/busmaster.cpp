/*
 * Turns the split fields of one BUSMASTER frame line into TraceFields, and leaves reading a whole
 * log to read_trace. The caller's BusmasterClock carries the day offset and the last time of day
 * from line to line, so a log needs one clock and its lines in file order.
 */
#include "formats/busmaster.h"

#include <string>

#include "core/number_text.h"
#include "core/text.h"

namespace kv::formats {

namespace nt = kv::number_text;

Result<TraceFields> busmaster_fields(std::span<const std::string_view> fields, BusmasterClock& clock) {
  TraceFields lf;
  if (fields.size() < 6) return fail("BUSMASTER 行截断");
  // Hours, minutes, seconds and tenths of a millisecond.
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
  // parts goes on counting past the end of the array, so a stamp with extra colons fails here.
  if (parts != 4 || part[0] >= 24 || part[1] > 59 || part[2] > 59 || part[3] > 9999)
    return fail("BUSMASTER 时间戳无效");
  // 14:35:02:1234 gives 52,502,123,400 microseconds.
  uint64_t tod = (part[0] * 3600 + part[1] * 60 + part[2]) * 1'000'000 + part[3] * 100;
  // After 23:59:59 a line at 00:00:01 adds a day, as 43,201 s is below 86,399 s. Adding to tod
  // avoids an unsigned underflow.
  if (tod + 43'200'000'000ull < clock.previous) clock.day_offset += 86'400'000'000ull;
  std::string type = upper_ascii(fields[4]);
  if (type != "S" && type != "X" && type != "SR" && type != "XR")
    return fail("不支持的 BUSMASTER 帧类型");
  lf.extended = type[0] == 'X';
  lf.remote = type.back() == 'R';
  lf.channel = KV_TRY(nt::parse_uint<uint16_t>(fields[2]));
  lf.dir = KV_TRY(parse_rx_tx(fields[1]));
  lf.length = KV_TRY(nt::parse_uint<uint64_t>(fields[5]));
  lf.original = clock.day_offset + tod;
  clock.previous = tod;
  lf.id = fields[3];
  lf.payload_at = 6;
  lf.max_len = 8;
  return lf;
}

Result<Log> read_busmaster(ByteStream& source, std::string_view name, const Progress& progress,
                           uint64_t total) {
  return read_trace(source, name, TraceMode::Busmaster, progress, total);
}

}  // namespace kv::formats
