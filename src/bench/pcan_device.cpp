#include "bench/pcan_device.h"

#include <fmt/format.h>

#include <utility>

namespace kv::devices {

PcanDevice::PcanDevice(PcanChannel channel, uint32_t rate, std::optional<uint32_t> data_rate)
    : channel_(std::move(channel)) {
  state_.data_rate = channel_.fd() ? data_rate : std::nullopt;
  state_.rate = rate;
  state_.port = channel_.port();
  state_.silent = channel_.silent();
  state_.echo = channel_.echo();
}

Result<std::optional<Frame>> PcanDevice::receive(uint64_t now_us) {
  const uint64_t since = now_us > polled_us_ ? now_us - polled_us_ : 0;
  if (since >= kStatusPollUs) {
    polled_us_ = now_us;
    const pcan_api::Status flags = KV_TRY(pcan_get_status(channel_));
    KV_TRY(check_pcan_status(state_, flags));
    if (flags != 0) return fail(fmt::format("PCAN 台架控制器状态异常 0x{:X}", flags));
  }
  for (int i = 0; i < kReadsPerReceive; ++i) {
    PcanRead r = KV_TRY(pcan_read(channel_, now_us));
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

Result<void> PcanDevice::send(const Frame& frame) { return pcan_write(channel_, frame); }

Result<void> PcanDevice::clear() { return pcan_reset(channel_); }

}  // namespace kv::devices
