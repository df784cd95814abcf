#include "records/frame_check.h"

#include <fmt/format.h>

#include "records/hex.h"

namespace kv {

Result<void> check_key(const Key& key) {
  if (key.channel < 1 || key.channel > 256) return fail("通道应在 1–256 之间");
  uint32_t max_id = key.extended ? 0x1FFFFFFFu : 0x7FFu;
  if (key.id > max_id) return fail(fmt::format("CAN ID 0x{:X} 超出范围", key.id));
  return {};
}

Result<void> check_frame_rules(const Frame& f) {
  KV_CHECK(check_key(f.key));
  size_t len = f.data.size();
  if (f.remote()) {
    if (*f.remote() > 8 || !f.data.empty() || f.fd || f.brs || f.error)
      return fail("远程帧只能用于经典 CAN，DLC 为 0–8 且不可带数据");
    len = 0;
  }
  if (auto d = dlc_from_len(len); !d) return std::unexpected(std::move(d).error());
  if (!f.fd && len > 8) return fail("经典 CAN 不能超过 8 字节");
  if (f.us >> 53) return fail("时间戳超出范围");
  return {};
}

}  // namespace kv
