#include "protocols/diagnostics/isotp.h"

#include <algorithm>
#include <array>

namespace kv::diagnostics {

namespace {

constexpr std::array<size_t, 8> kPaddedLengths = {8, 12, 16, 20, 24, 32, 48, 64};

using Decoded = Result<std::optional<std::vector<uint8_t>>>;

// Every refusal drops the partial message first.
Decoded refuse(Reassembly& r, const char* text) {
  r.reset();
  return fail(text);
}

Decoded single_frame(Reassembly& r, std::span<const uint8_t> p) {
  size_t len = 0;
  size_t start = 0;
  if (p.size() > 8) {
    if ((p[0] & 0x0F) != 0) return refuse(r, "CAN FD 长单帧需要转义长度");
    len = p[1];
    start = 2;
  } else {
    len = p[0] & 0x0F;
    start = 1;
  }
  if (len == 0 || p.size() < start + len) return refuse(r, "ISO-TP 单帧长度无效");
  r.reset();
  return std::vector<uint8_t>(p.begin() + static_cast<ptrdiff_t>(start),
                              p.begin() + static_cast<ptrdiff_t>(start + len));
}

Decoded first_frame_in(Reassembly& r, std::span<const uint8_t> p, uint64_t us) {
  if (p.size() < 8) return refuse(r, "ISO-TP 首帧至少 8 字节");
  const uint64_t len = uint64_t{p[0] & 0x0Fu} * 256 + p[1];
  if (len <= 7 || len <= p.size() - 2)
    return refuse(r, "ISO-TP 首帧长度无效，仅支持 12 位消息长度");
  r.reset();
  r.buffer.reserve(len);
  r.buffer.assign(p.begin() + 2, p.end());
  r.expected = len;
  r.last_us = us;
  r.first_len = p.size();
  r.next_seq = 1;
  return std::nullopt;
}

Decoded consecutive_frame_in(Reassembly& r, std::span<const uint8_t> p, uint64_t us) {
  // Inclusive window from the last accepted frame or a later flow control of the receiver; a
  // frame dated before the last accepted one is out of it too.
  const uint64_t from = std::max(r.last_us, r.paced_us);
  if (r.idle() || us < r.last_us || (us > from && us - from > kConsecutiveGapUs))
    return refuse(r, "ISO-TP 连续帧无首帧或已超时");
  if ((p[0] & 0x0F) != r.next_seq) return refuse(r, "ISO-TP 连续帧序号不符");
  const uint64_t missing = r.expected - r.buffer.size();
  const uint64_t n = std::min<uint64_t>(missing, r.first_len - 1);
  if (p.size() > r.first_len || p.size() < n + 1)
    return refuse(r, "ISO-TP 连续帧截断或超过首帧长度");
  r.buffer.insert(r.buffer.end(), p.begin() + 1, p.begin() + 1 + static_cast<ptrdiff_t>(n));
  r.next_seq = static_cast<uint8_t>((r.next_seq + 1) % 16);
  r.last_us = us;
  r.paced_us = 0;
  if (r.buffer.size() < r.expected) return std::nullopt;
  std::vector<uint8_t> message = std::move(r.buffer);
  r.buffer = {};
  r.reset();
  return message;
}

}  // namespace

void restart_window(Reassembly& r, uint64_t us) {
  if (!r.idle() && us >= r.last_us) r.paced_us = std::max(r.paced_us, us);
}

bool is_flow_control(std::span<const uint8_t> payload) {
  return valid_frame_length(payload.size()) && payload.size() >= 3 && (payload[0] >> 4) == 3;
}

bool valid_frame_length(size_t len) {
  return (len >= 1 && len <= 8) || std::ranges::find(kPaddedLengths, len) != kPaddedLengths.end();
}

Decoded decode_isotp(Reassembly& r, std::span<const uint8_t> payload, uint64_t us) {
  if (!valid_frame_length(payload.size())) return refuse(r, "ISO-TP 帧长度无效");
  if (payload[0] >= 0x40) return refuse(r, "ISO-TP 类型无效");
  switch (payload[0] >> 4) {
    case 0: return single_frame(r, payload);
    case 1: return first_frame_in(r, payload, us);
    case 2: return consecutive_frame_in(r, payload, us);
    default:  // 3: a flow control never disturbs a message in progress
      if (payload.size() < 3) return refuse(r, "ISO-TP 流控帧截断");
      return std::nullopt;
  }
}

void pad_frame(const Link& link, Payload& frame) {
  size_t target = frame.size();
  if (link.fixed_dl) {
    // Links come checked from the transaction start; an unchecked one never grows a frame
    // beyond the largest CAN FD length.
    target = static_cast<size_t>(std::min<uint64_t>(link.tx_dl, 64));
  } else {
    auto it = std::ranges::find_if(kPaddedLengths, [&](size_t l) { return l >= frame.size(); });
    if (it != kPaddedLengths.end()) target = *it;
  }
  if (frame.size() < target) frame.resize(target, link.padding);
}

Result<uint8_t> encode_stmin(uint32_t us) {
  if (us >= 100 && us <= 900 && us % 100 == 0) return static_cast<uint8_t>(0xF0 | (us / 100));
  if (us % 1000 == 0 && us <= 127'000) return static_cast<uint8_t>(us / 1000);
  return fail("STmin 须为 0–127 整毫秒或 100–900 整百微秒");
}

Result<uint64_t> decode_stmin(uint8_t byte) {
  if (byte <= 0x7F) return uint64_t{byte} * 1000;
  if (byte >= 0xF1 && byte <= 0xF9) return uint64_t{byte - 0xF0u} * 100;
  return fail("ISO-TP STmin 保留值");
}

std::pair<Payload, size_t> first_frame(const DiagRequest& request) {
  const std::span<const uint8_t> data = request.data;
  const size_t d = data.size();
  const size_t t = static_cast<size_t>(request.link.tx_dl);
  Payload frame;
  size_t carried = d;
  if (d > 7 || (t > 8 && request.link.fixed_dl)) {
    if (d > t - 2) {
      carried = t - 2;
      frame.reserve(t);
      frame.push_back(static_cast<uint8_t>(0x10 | (d >> 8)));
      frame.push_back(static_cast<uint8_t>(d & 0xFF));
      for (size_t i = 0; i < carried; ++i) frame.push_back(data[i]);
    } else {
      frame.reserve(d + 2);
      frame.push_back(0x00);
      frame.push_back(static_cast<uint8_t>(d));
      for (uint8_t b : data) frame.push_back(b);
    }
  } else {
    frame.push_back(static_cast<uint8_t>(d));
    for (uint8_t b : data) frame.push_back(b);
  }
  pad_frame(request.link, frame);
  return {std::move(frame), carried};
}

std::pair<Payload, size_t> consecutive_frame(const Link& link, std::span<const uint8_t> request,
                                             size_t offset, uint8_t seq) {
  const size_t end =
      static_cast<size_t>(std::min<uint64_t>(uint64_t{offset} + link.tx_dl - 1, request.size()));
  Payload frame;
  frame.reserve(end > offset ? end - offset + 1 : 1);
  frame.push_back(static_cast<uint8_t>(0x20 | (seq & 0x0F)));
  for (size_t i = offset; i < end; ++i) frame.push_back(request[i]);
  pad_frame(link, frame);
  return {std::move(frame), std::max(end, offset)};
}

Result<Payload> flow_control_frame(const Link& link) {
  const uint8_t st = KV_TRY(encode_stmin(link.stmin_us));
  Payload frame{0x30, link.block_size, st};
  pad_frame(link, frame);
  return frame;
}

}  // namespace kv::diagnostics
