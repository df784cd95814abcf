#include "protocols/diagnostics/transaction.h"

#include <algorithm>
#include <array>
#include <limits>

#include "protocols/diagnostics/uds.h"
#include "records/bench_request_forms.h"
#include "records/frame_check.h"
#include "records/frame_forms.h"
#include "records/hex.h"

namespace kv::diagnostics {

namespace {

constexpr std::array<uint64_t, 8> kTxLengths = {8, 12, 16, 20, 24, 32, 48, 64};

uint64_t add(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max()
                                                      : a + b;
}

uint64_t timeout_us(const Transaction& t) { return uint64_t{t.request.timeout_ms} * 1000; }

bool past_deadline(const Transaction& t, uint64_t us) {
  return us > t.response_deadline_us || us > t.overall_deadline_us;
}

Frame outgoing(const Transaction& t, Payload data, uint64_t now) {
  Frame f;
  f.key = t.request.tx;
  f.us = now;
  f.set_original(now);
  f.dir = Dir::Tx;
  f.fd = t.request.link.fd;
  f.brs = t.request.link.brs;
  f.data = std::move(data);
  f.source = SharedText(kSource);
  return f;
}

bool same_key(const Key& a, const Key& b) {
  return a.channel == b.channel && a.id == b.id && a.extended == b.extended;
}

// A flow control from the peer (high nibble 3 of the first byte).
Result<void> peer_flow_control(Transaction& t, const Frame& f) {
  const Payload& p = f.data;
  if (p.size() < 3 || !t.waiting_fc || t.request_complete) return fail("意外的 ISO-TP 流控");
  switch (p[0] & 0x0F) {
    case 0: {
      t.separation_us = KV_TRY(decode_stmin(p[2]));
      t.peer_block_size = t.block_left = p[1];
      t.wait_count = 0;
      t.waiting_fc = false;
      t.next_cf_us = add(f.us, t.separation_us);
      break;
    }
    case 1:
      if (++t.wait_count > 3) return fail("ISO-TP WAIT 超过三次");
      break;
    case 2: return fail("对端 ISO-TP 接收溢出");
    default: return fail("ISO-TP 流控状态无效");
  }
  t.response_deadline_us = add(f.us, timeout_us(t));
  return {};
}

// The complete response m judged against the request.
Result<void> judge(Transaction& t, std::vector<uint8_t> m, uint64_t us) {
  const Answer answer = answer_to(t.request.data, m);
  if (m[0] == 0x7F && (m.size() != 3 || answer == Answer::None)) return fail("负响应与请求不匹配");
  switch (answer) {
    case Answer::Pending: t.response_deadline_us = add(us, kPendingUs); return {};
    case Answer::Negative:
      t.state = State::Negative;
      t.response = std::move(m);
      return {};
    case Answer::Positive:
      t.state = State::Passed;
      t.response = std::move(m);
      return {};
    case Answer::Mismatch: return fail("响应 DID 或子功能不匹配");
    case Answer::None: break;
  }
  return fail("UDS 响应服务不匹配");
}

}  // namespace

std::string_view state_name(State s) {
  switch (s) {
    case State::Running: return "running";
    case State::Passed: return "passed";
    case State::Negative: return "negative";
    case State::Failed: return "failed";
  }
  return "failed";
}

Result<Transaction> start_transaction(const DiagRequest& request, uint64_t now) {
  KV_CHECK(check_key(request.tx));
  KV_CHECK(check_key(request.rx));
  if (request.tx.channel != request.rx.channel || same_key(request.tx, request.rx))
    return fail("诊断需要同一通道的不同收发 ID");
  if (request.data.empty() || request.data.size() > 4095 || request.timeout_ms < 1 ||
      request.timeout_ms > 10'000)
    return fail("诊断载荷或超时无效");
  const Link& link = request.link;
  const bool length_ok = std::ranges::find(kTxLengths, link.tx_dl) != kTxLengths.end();
  if (!length_ok || !(link.fd || (link.tx_dl == 8 && !link.brs)))
    return fail("经典 CAN 仅支持 8 字节且不能启用 BRS，FD 长度须符合 DLC");
  KV_CHECK(encode_stmin(link.stmin_us));

  Transaction t;
  t.request = request;
  auto [frame, carried] = first_frame(request);
  t.queue.push_back(std::move(frame));
  t.sent = carried;
  t.waiting_fc = t.sent < request.data.size();
  t.next_cf_us = now;
  t.response_deadline_us = add(now, timeout_us(t));
  t.overall_deadline_us = add(now, kOverallUs);
  return t;
}

std::optional<Frame> poll_transaction(Transaction& t, uint64_t now) {
  if (t.state != State::Running) return std::nullopt;
  if (past_deadline(t, now)) {
    fail_transaction(t, "诊断或 ISO-TP 流控超时");
    return std::nullopt;
  }
  if (!t.queue.empty()) {
    Payload data = std::move(t.queue.front());
    t.queue.pop_front();
    return outgoing(t, std::move(data), now);
  }
  const std::vector<uint8_t>& request = t.request.data;
  if (t.waiting_fc || t.sent >= request.size() || now < t.next_cf_us) return std::nullopt;
  auto [frame, end] = consecutive_frame(t.request.link, request, t.sent, t.sequence);
  t.sent = end;
  t.sequence = static_cast<uint8_t>((t.sequence + 1) % 16);
  if (t.peer_block_size != 0) {
    const uint8_t was = t.block_left;
    if (t.block_left > 0) --t.block_left;
    if (was == 1 && t.sent < request.size()) t.waiting_fc = true;
  }
  return outgoing(t, std::move(frame), now);
}

void record_sent(Transaction& t, const Frame& sent) {
  t.response_deadline_us = add(sent.us, timeout_us(t));
  t.next_cf_us = add(sent.us, t.separation_us);
  t.request_complete = t.sent == t.request.data.size();
  t.evidence.push_back(sent);
}

Result<void> receive_transaction(Transaction& t, const Frame& f) {
  if (t.state != State::Running || !same_key(f.key, t.request.rx) || f.dir != Dir::Rx || f.error ||
      f.remote() || f.fd != t.request.link.fd || t.evidence.empty())
    return {};
  if (past_deadline(t, f.us)) return fail("诊断响应超过截止时间");
  if (f.data.empty()) return fail("诊断帧为空");
  if (t.evidence.size() > kEvidenceLimit) return fail("诊断证据超过上限");
  t.evidence.push_back(f);
  const uint8_t type = f.data[0] >> 4;
  if (type == 3) return peer_flow_control(t, f);
  if (!t.request_complete) return fail("请求尚未完整发送就收到响应");

  auto message = KV_TRY(decode_isotp(t.reassembly, f.data.span(), f.us));
  const uint8_t block_size = t.request.link.block_size;
  if (block_size != 0 && type == 2) ++t.rx_cf_count;
  if (type == 1 || (!message && block_size != 0 && t.rx_cf_count == block_size)) {
    t.rx_cf_count = 0;
    t.queue.push_back(KV_TRY(flow_control_frame(t.request.link)));
  }
  t.response_deadline_us = add(f.us, timeout_us(t));
  if (!message) return {};
  return judge(t, std::move(*message), f.us);
}

void fail_transaction(Transaction& t, std::string_view text) {
  if (t.state != State::Running) return;
  t.state = State::Failed;
  t.error = std::string(text);
  t.queue.clear();
}

std::optional<uint64_t> next_due(const Transaction& t) {
  if (t.state != State::Running) return std::nullopt;
  if (!t.queue.empty()) return uint64_t{0};
  const uint64_t d = add(std::min(t.response_deadline_us, t.overall_deadline_us), 1);
  if (t.request_complete || t.waiting_fc) return d;
  return std::min(d, t.next_cf_us);
}

bool response_matches(std::span<const uint8_t> r, std::span<const uint8_t> m) {
  if (r.empty()) return true;
  switch (r[0]) {
    case 0x10:
    case 0x19:
    case 0x3E: return r.size() >= 2 && m.size() >= 2 && m[1] == (r[1] & 0x7F);
    case 0x22:
    case 0x2E: return r.size() >= 3 && m.size() >= 3 && m[1] == r[1] && m[2] == r[2];
    default: return true;
  }
}

Answer answer_to(std::span<const uint8_t> r, std::span<const uint8_t> m) {
  if (r.empty() || m.empty()) return Answer::None;
  if (m[0] == 0x7F) {
    if (m.size() < 2 || m[1] != r[0]) return Answer::None;
    return m.size() >= 3 && m[2] == 0x78 ? Answer::Pending : Answer::Negative;
  }
  if (m[0] != static_cast<uint8_t>(r[0] + 0x40)) return Answer::None;
  return response_matches(r, m) ? Answer::Positive : Answer::Mismatch;
}

Status transaction_status(const Transaction& t) {
  return Status{t.state, t.request.data, t.response, t.error, t.evidence, t.request.link};
}

json::Value status_json(const Status& s) {
  json::Array frames;
  frames.reserve(s.evidence.size());
  for (const Frame& f : s.evidence) frames.push_back(write_frame_json(f));
  json::Object o;
  o.emplace("status", state_name(s.state));
  o.emplace("link", write_diagnostics_config_json(s.link));
  o.emplace("request", hex_bytes(s.request));
  o.emplace("response", hex_bytes(s.response));
  o.emplace("uds", uds_json(s.response));
  o.emplace("error", s.error);
  o.emplace("frames", std::move(frames));
  return o;
}

}  // namespace kv::diagnostics
