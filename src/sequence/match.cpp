#include "sequence/match.h"

#include <cmath>
#include <cstddef>

#include "db/codec.h"
#include "records/frame_check.h"

namespace kv::live_test {

Result<void> check_match(const Match& m, const Db& db) {
  KV_CHECK(check_key(m.key));
  if (m.data.size() > (m.fd ? 64u : 8u)) return fail("匹配数据过长");
  if (!m.mask.empty() && m.mask.size() != m.data.size()) return fail("掩码和匹配数据长度应一致");
  if (m.signal.empty()) return {};
  if (!std::isfinite(m.min) || !std::isfinite(m.max) || m.min > m.max) return fail("信号范围无效");
  const Message* msg = codec::find_message(db.messages, m.key);
  if (!msg || !codec::find_signal(*msg, m.signal)) return fail("DBC 中没有匹配信号");
  return {};
}

bool match_frame(const Match& m, const Frame& f, const Db& db) {
  if (f.key != m.key || f.fd != m.fd || f.error || f.remote() || f.dir != Dir::Rx) return false;
  const auto payload = f.data.span();
  if (payload.size() < m.data.size()) return false;
  for (size_t i = 0; i < m.data.size(); ++i) {
    const uint8_t mask = i < m.mask.size() ? m.mask[i] : uint8_t{0xFF};
    if ((mask & (m.data[i] ^ payload[i])) != 0) return false;
  }
  if (m.signal.empty()) return true;
  const Message* msg = codec::find_message(db.messages, f.key);
  if (!msg || msg->len != payload.size()) return false;
  auto sig = codec::find_signal(*msg, m.signal);
  if (!sig) return false;
  auto active = codec::mux_active(*msg, **sig, payload);
  if (!active || !*active) return false;
  auto value = codec::decode_value(**sig, payload);
  return value && m.min <= *value && *value <= m.max;
}

}  // namespace kv::live_test
