#include "formats/pcap.h"

#include <cstring>

#include "core/bytes.h"
#include "core/shared_text.h"
#include "records/frame_check.h"

namespace kv::formats {

Result<Log> read_pcap(ByteStream& src, std::string_view name, const Progress& progress,
                      uint64_t total) {
  std::string_view head = KV_TRY(src.read_exact(24));
  std::string_view magic = head.substr(0, 4);
  bool little = magic == "\xD4\xC3\xB2\xA1" || magic == "\x4D\x3C\xB2\xA1";
  bool nanos = magic == "\x4D\x3C\xB2\xA1" || magic == "\xA1\xB2\x3C\x4D";
  // Header fields in the file's byte order; the SocketCAN identifier word is always big-endian.
  auto load32 = [little](std::string_view b, size_t at) {
    return little ? load_le32(b, at) : load_be32(b, at);
  };
  if (load32(head, 20) != 227)
    return fail("仅支持 LINKTYPE_CAN_SOCKETCAN (227) 的经典 PCAP；PCAPNG 请先转换");
  Log log;
  log.name = std::string(name);
  SharedText source(name);
  uint64_t offset = 24;
  std::optional<uint64_t> base;
  for (;;) {
    bool more = KV_TRY(src.ensure(1));
    if (!more) break;
    if (progress && !progress(total, offset, log.frames)) return fail(std::string(kCancelled));
    char rec[16];
    std::memcpy(rec, KV_TRY(src.read_exact(16)).data(), 16);
    std::string_view rh(rec, 16);
    uint32_t sec = load32(rh, 0), frac = load32(rh, 4);
    uint32_t cap = load32(rh, 8), orig = load32(rh, 12);
    // A Linux capture pads every record to the 16-byte classic or the 72-byte FD frame; scapy
    // writes the 8-byte head and the payload alone (nothing after the head for a remote request).
    if (cap < 8 || cap > 72 || orig != cap) return fail("PCAP CAN 帧长度无效或已截断");
    char head[8];
    std::memcpy(head, KV_TRY(src.read_exact(8)).data(), 8);
    const std::string_view fh(head, 8);
    const uint8_t len = static_cast<uint8_t>(fh[4]);
    const uint32_t word = load_be32(fh, 0);
    const bool remote = word & 0x40000000u;
    const bool padded = cap == 16 || cap == 72;
    if (!padded && cap != 8u + (remote ? 0u : len)) return fail("PCAP CAN 帧长度无效或已截断");
    std::string_view payload = KV_TRY(src.read_exact(cap - 8));
    if (frac >= (nanos ? 1'000'000'000u : 1'000'000u)) return fail("PCAP 时间戳无效");
    // Unpadded, an FD frame tells itself by its length or by the FD flag (0x04) of byte 5.
    const bool fd = padded ? cap == 72 : len > 8 || (static_cast<uint8_t>(fh[5]) & 0x04);
    if (len > (fd ? 64 : 8)) return fail("PCAP DLC 无效");
    uint64_t t = uint64_t{sec} * 1'000'000 + (nanos ? frac / 1000 : frac);
    if (!base) base = t;
    if (t < *base) return fail("PCAP 时间早于首帧");
    Frame f;
    f.key.channel = 1;
    f.key.id = word & 0x1FFFFFFFu;
    f.key.extended = word & 0x80000000u;
    f.us = t - *base;
    f.original = t;
    f.dir = Dir::Unknown;
    f.fd = fd;
    f.brs = fd && (static_cast<uint8_t>(fh[5]) & 1);
    f.error = word & 0x20000000u;
    if (remote) f.remote = len;
    else f.data.assign({reinterpret_cast<const uint8_t*>(payload.data()), len});
    f.source = source;
    KV_CHECK(check_frame(f));
    push_frame(log, std::move(f));
    offset += 16 + cap;
  }
  Mark m;
  m.us = 0;
  m.end = -1;
  m.name = "PCAP SocketCAN 不携带通道名称及收发方向；导入到 CAN 1，方向未知";
  log.events.push_back(std::move(m));
  return log;
}

}  // namespace kv::formats
