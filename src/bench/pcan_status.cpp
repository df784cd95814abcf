#include "bench/pcan_status.h"

#include <fmt/format.h>

namespace kv::devices {

std::string_view pcan_status_text(pcan_api::Status s) {
  switch (s) {
    case 0: return "正常";
    case 0x400:
    case 0x800: return "通道已占用";
    case 0x1400:
    case 0x1800:
    case 0x1C00: return "设备或通道无效，请检查 USB 连接";
    case 0x4000:
    case 0x8000: return "参数不受支持或无效";
    case 0x4000000: return "通道未初始化或已断开";
    default: break;
  }
  if (s & 0x10) return "Bus-Off，请检查接线与波特率";
  if (s & 0x40000) return "错误被动，请检查终端与应答节点";
  if (s & 0x8) return "BUSHEAVY，请检查应答节点、速率与接线";
  if (s & 0x4) return "总线错误警告";
  if (s & (0x2 | 0x40)) return "接收溢出";
  if (s & (0x1 | 0x80)) return "发送队列已满";
  return "驱动错误";
}

Error pcan_status_error(pcan_api::Status status) {
  return Error(fmt::format("PCAN-Basic {} (0x{:08X})", pcan_status_text(status), status));
}

Result<void> pcan_status_code(pcan_api::Status status) {
  if (status != 0) return fail(pcan_status_error(status));
  return {};
}

Result<std::optional<std::string>> check_pcan_status(PcanState& state, pcan_api::Status flags) {
  const bool overrun = (flags & pcan_api::kOverrunBits) != 0;
  if (overrun) ++state.overruns;
  const std::string_view text = pcan_status_text(flags);
  const bool changed = text != state.state || overrun;
  state.state = std::string(text);
  if (changed && flags != 0) ++state.warnings;
  const bool beyond_bus = (flags & ~pcan_api::kBusAndOverrunBits) != 0;
  if ((beyond_bus || !state.silent) && flags != 0) return fail(pcan_status_error(flags));
  if (!changed) return std::optional<std::string>();
  return std::optional<std::string>(fmt::format("PCAN · {} (0x{:08X})", text, flags));
}

}  // namespace kv::devices
