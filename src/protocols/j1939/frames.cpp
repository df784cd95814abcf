#include "protocols/j1939/frames.h"

#include <array>

#include "core/number_text.h"
#include "formats/log.h"
#include "records/bench_request_forms.h"

namespace kv::j1939 {

namespace {

// An 8-byte frame: `bytes` then 0xFF up to 8.
Frame frame_at(uint16_t channel, uint32_t id, std::span<const uint8_t> bytes, uint64_t us) {
  Payload data(bytes);
  data.resize(8, 0xFF);
  return formats::new_frame(Key{channel, id, true}, us, Dir::Tx, std::move(data), kSource);
}

}  // namespace

uint32_t frame_id(uint8_t priority, uint32_t pgn, uint8_t source, uint8_t destination) {
  const uint32_t group = is_pdu2(pgn) ? pgn : (pgn | destination);
  return uint32_t{priority} << 26 | group << 8 | source;
}

Id decode_id(uint32_t id) {
  Id h;
  h.priority = static_cast<uint8_t>((id >> 26) & 0x7);
  h.source = static_cast<uint8_t>(id & 0xFF);
  const uint32_t pf = (id >> 16) & 0xFF;
  if (pf >= 0xF0) {
    h.pgn = (id >> 8) & 0x3FFFF;
    h.destination = kGlobal;
  } else {
    h.pgn = (id >> 8) & 0x3FF00;
    h.destination = static_cast<uint8_t>((id >> 8) & 0xFF);
  }
  return h;
}

Result<formats::Log> j1939_frames(const Config& c) {
  const size_t size = c.data.size();
  if (c.channel < 1 || c.channel > 256 || c.source > 253 || size < 1 || size > 1785)
    return fail("J1939 通道、源地址或数据长度无效");
  if (c.pgn > 0x3FFFF || c.priority > 7) return fail("J1939 PGN 或优先级无效");
  if (!is_pdu2(c.pgn) && (c.pgn & 0xFF) != 0) return fail("PDU1 PGN 的最低字节必须为 0");
  if (is_pdu2(c.pgn) && c.destination != kGlobal)
    return fail("PDU2 是广播 PGN，目标地址必须为 255");

  formats::Log log;
  if (size <= 8) {
    formats::push_frame(
        log, frame_at(c.channel, frame_id(c.priority, c.pgn, c.source, c.destination), c.data, 0));
    return log;
  }
  if (c.destination != kGlobal)
    return fail("主动多包发送当前支持 BAM 广播；点对点 RTS/CTS 请使用协议脚本");
  const size_t packets = (size + 6) / 7;
  const std::array<uint8_t, 8> announce = {
      0x20,
      static_cast<uint8_t>(size & 0xFF),
      static_cast<uint8_t>(size >> 8),
      static_cast<uint8_t>(packets),
      0xFF,
      static_cast<uint8_t>(c.pgn & 0xFF),
      static_cast<uint8_t>((c.pgn >> 8) & 0xFF),
      static_cast<uint8_t>((c.pgn >> 16) & 0xFF),
  };
  log.frames.reserve(packets + 1);
  formats::push_frame(
      log, frame_at(c.channel, frame_id(c.priority, kTpCm, c.source, kGlobal), announce, 0));
  const uint32_t dt_id = frame_id(c.priority, kTpDt, c.source, kGlobal);
  for (size_t k = 1; k <= packets; ++k) {
    std::array<uint8_t, 8> packet;
    packet.fill(0xFF);
    packet[0] = static_cast<uint8_t>(k);
    const size_t from = 7 * (k - 1);
    for (size_t i = 0; i < 7 && from + i < size; ++i) packet[1 + i] = c.data[from + i];
    formats::push_frame(log, frame_at(c.channel, dt_id, packet, k * kPacketGapUs));
  }
  return log;
}

Result<uint64_t> read_j1939_name(std::string_view text) {
  while (text.starts_with("0x")) text.remove_prefix(2);
  auto name = number_text::parse_hex_u64(text);
  if (!name) return fail(std::move(name.error()).context("NAME 必须是 64 位十六进制值"));
  return *name;
}

Result<formats::Log> parse_j1939_name(uint16_t channel, uint8_t source, std::string_view text) {
  const uint64_t name = KV_TRY(read_j1939_name(text));
  Config claim;
  claim.channel = channel;
  claim.source = source;
  claim.pgn = kAddressClaimed;
  claim.destination = kGlobal;
  claim.priority = 6;
  claim.data.resize(8);
  for (size_t i = 0; i < 8; ++i) claim.data[i] = static_cast<uint8_t>(name >> (8 * i));
  return j1939_frames(claim);
}

}  // namespace kv::j1939
