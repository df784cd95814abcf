/*
 * Parses one candump text line into a Frame, and reads the count from a DROPCOUNT line.
 * read_candump_line takes the fields in order from its own copy of the view: optional stamp,
 * channel, then identifier and data split at the first '#'. What follows that '#' picks a remote,
 * FD or classic frame. The caller keeps capture_start between lines, as later stamps are measured
 * from it.
 */
#include "formats/candump.h"

#include "core/number_text.h"
#include "formats/asc.h"
#include "records/hex.h"

namespace kv::formats {

namespace nt = kv::number_text;

namespace {
// Bits of the SocketCAN identifier word above the 29 identifier bits.
constexpr uint32_t kCanErrorFlag = 0x20000000u;
constexpr uint32_t kCanExtendedFlag = 0x80000000u;
constexpr uint32_t kCanIdMask = 0x1FFFFFFFu;
}  // namespace

Result<Frame> read_candump_line(std::string_view cur, std::optional<uint64_t>& capture_start,
                                uint64_t latest_us, const SharedText& source, PayloadArena* arena) {
  Frame f;
  auto payload = [&](std::string_view hex) -> Result<void> {
    if (arena) return parse_hex(hex, f.data, *arena);
    f.data = KV_TRY(parse_hex(hex));
    return {};
  };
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
  // Channels are stored from 1, so can0 becomes 1; 65535 would wrap to 0.
  if (n == 65535) return fail("通道越界");
  f.key.channel = static_cast<uint16_t>(n + 1);
  std::string_view frame = KV_TRY(next_field(cur));
  size_t hash = frame.find('#');
  if (hash == frame.npos) return fail("缺少 #");
  std::string_view id = frame.substr(0, hash);
  f.key.id = KV_TRY(nt::parse_hex_uint<uint32_t>(id));
  // The number of digits decides, not the value: 123 is standard, 00000123 is extended with the
  // same id.
  f.key.extended = id.size() > 3;
  // candump -e, asc2log and python-can write an error frame as its SocketCAN identifier word,
  // eight digits with the error flag: read it as the PCAP reader reads the same word.
  if (id.size() == 8 && (f.key.id & kCanErrorFlag)) {
    f.error = true;
    // Must come before the mask, which clears this flag. 20000004 has it unset, so it gives a
    // standard error frame with id 4.
    f.key.extended = f.key.id & kCanExtendedFlag;
    f.key.id &= kCanIdMask;
  }
  // asc2log and python-can's writer put the direction after the frame field.
  std::string_view after = cur;
  // A missing field or another word is no error and leaves Dir::Unknown.
  if (auto dir = next_field(after)) {
    if (*dir == "R") f.dir = Dir::Rx;
    else if (*dir == "T") f.dir = Dir::Tx;
  }
  if (stamp) {
    if (!capture_start) capture_start = *stamp;
    // The subtraction below is unsigned, so an earlier stamp would wrap to a huge time.
    if (*stamp < *capture_start) return fail("时间早于采集起点");
    f.us = *stamp - *capture_start;
    f.set_original(*stamp);
  } else {
    f.us = latest_us;
  }
  std::string_view data = frame.substr(hash + 1);
  if (!data.empty() && (data[0] == 'R' || data[0] == 'r')) {
    std::string_view dlc = data.substr(1);
    f.set_remote(dlc.empty() ? uint8_t{0} : KV_TRY(nt::parse_uint<uint8_t>(dlc)));
    return f;
  }
  // In 1##1AABB the first '#' ended the id, so rest is 1AABB: flag digit 1, of which only bit 0 is
  // kept, as brs, then the payload AABB.
  if (!data.empty() && data[0] == '#') {
    std::string_view rest = data.substr(1);
    bool ascii = true;
    for (char c : rest) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (rest.empty() || !ascii) return fail("FD 标志缺失");
    KV_CHECK(payload(rest.substr(1)));
    uint64_t flags = KV_TRY(nt::parse_hex_u64(rest.substr(0, 1)));
    f.brs = flags & 1;
    f.fd = true;
    return f;
  }
  KV_CHECK(payload(data));
  return f;
}

std::optional<uint64_t> candump_drop_count(std::string_view text) {
  if (!text.starts_with("DROPCOUNT:")) return std::nullopt;
  std::string_view cur = text.substr(10);
  auto word = next_field(cur);
  if (!word || *word != "dropped") return std::nullopt;
  // "dropped 3 CAN frames" gives 3; the total later in the line is not read. A malformed count
  // gives none, not an error.
  auto count = next_field(cur);
  if (!count) return std::nullopt;
  auto n = nt::parse_uint<uint64_t>(*count);
  if (!n) return std::nullopt;
  return *n;
}

}  // namespace kv::formats
