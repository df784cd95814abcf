#include "bench/pcan_device.h"

#include <fmt/format.h>

#include <utility>

namespace kv::devices {

PcanDevice::PcanDevice(PcanSession session, uint32_t rate, std::optional<uint32_t> data_rate)
    : session_(std::move(session)) {
  state_.data_rate = session_.fd() ? data_rate : std::nullopt;
  state_.rate = rate;
  state_.port = session_.port();
  state_.silent = session_.silent();
  state_.echo = session_.echo();
}

Result<std::optional<Frame>> PcanDevice::receive(uint64_t now_us) {
  const uint64_t since = now_us > polled_us_ ? now_us - polled_us_ : 0;
  if (since >= kStatusPollUs) {
    polled_us_ = now_us;
    const pcan_api::Status flags = KV_TRY(pcan_get_status(session_));
    KV_TRY(check_pcan_status(state_, flags));
    if (flags != 0) return fail(fmt::format("PCAN 台架控制器状态异常 0x{:X}", flags));
  }
  for (int i = 0; i < kReadsPerReceive; ++i) {
    PcanRead r = KV_TRY(pcan_read(session_, now_us));
    if (Frame* f = std::get_if<Frame>(&r)) return std::optional<Frame>(std::move(*f));
    if (std::holds_alternative<PcanNothing>(r)) return std::nullopt;
    if (std::holds_alternative<PcanEcho>(r)) {
      ++state_.echoed;
      continue;
    }
    const pcan_api::Status flags = std::get<PcanFlags>(r).flags;
    KV_TRY(check_pcan_status(state_, flags));
    if (flags != 0) return fail(fmt::format("PCAN 台架状态异常或接收溢出 0x{:X}", flags));
  }
  return std::nullopt;
}

Result<void> PcanDevice::send(const Frame& frame) { return pcan_write(session_, frame); }

Result<void> PcanDevice::clear() { return pcan_reset(session_); }

}  // namespace kv::devices
