#include "formats/candump.h"

#include "core/number_text.h"
#include "formats/asc.h"
#include "records/hex.h"

namespace kv::formats {

namespace nt = kv::number_text;

Result<Frame> read_candump_line(std::string_view cur, std::optional<uint64_t>& capture_start,
                                uint64_t latest_us, const SharedText& source) {
  Frame f;
  f.source = source;
  f.dir = Dir::Unknown;
  std::string_view first = KV_TRY(next_field(cur));
  std::optional<uint64_t> stamp;
  std::string_view channel = first;
  if (first.front() == '(') {
    if (first.size() < 2 || first.back() != ')') return fail("时间格式错误");
    stamp = KV_TRY(parse_seconds(first.substr(1, first.size() - 2)));
    channel = KV_TRY(next_field(cur));
  }
  if (channel.size() < 3) return fail("通道格式错误");
  std::string_view number;
  if (channel.starts_with("can")) number = channel.substr(3);
  else if (channel.starts_with("vcan")) number = channel.substr(4);
  else return fail("通道格式错误");
  uint16_t n = KV_TRY(nt::parse_uint<uint16_t>(number));
  if (n == 65535) return fail("通道越界");
  f.key.channel = static_cast<uint16_t>(n + 1);
  std::string_view frame = KV_TRY(next_field(cur));
  size_t hash = frame.find('#');
  if (hash == frame.npos) return fail("缺少 #");
  std::string_view id = frame.substr(0, hash);
  f.key.id = KV_TRY(nt::parse_hex_uint<uint32_t>(id));
  f.key.extended = id.size() > 3;
  if (stamp) {
    if (!capture_start) capture_start = *stamp;
    if (*stamp < *capture_start) return fail("时间早于采集起点");
    f.us = *stamp - *capture_start;
    f.original = *stamp;
  } else {
    f.us = latest_us;
  }
  std::string_view payload = frame.substr(hash + 1);
  if (!payload.empty() && (payload[0] == 'R' || payload[0] == 'r')) {
    std::string_view dlc = payload.substr(1);
    f.remote = dlc.empty() ? uint8_t{0} : KV_TRY(nt::parse_uint<uint8_t>(dlc));
    return f;
  }
  if (!payload.empty() && payload[0] == '#') {
    std::string_view rest = payload.substr(1);
    bool ascii = true;
    for (char c : rest) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (rest.empty() || !ascii) return fail("FD 标志缺失");
    f.data = KV_TRY(parse_hex(rest.substr(1)));
    uint64_t flags = KV_TRY(nt::parse_hex_u64(rest.substr(0, 1)));
    f.brs = flags & 1;
    f.fd = true;
    return f;
  }
  f.data = KV_TRY(parse_hex(payload));
  return f;
}

}  // namespace kv::formats
