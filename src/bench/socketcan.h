// Linux CAN interfaces (SocketCAN): a non-blocking raw CAN socket on the interface `endpoint`
// names, CAN FD frames when `fd`. The system sets a link's rates, FD and listen-only mode; at
// open they are read back over rtnetlink and must be what the configuration asks for. A virtual
// CAN link (vcan) has no rates to compare and cannot listen only. Where the kernel has no CAN
// sockets, opening fails with "当前平台不支持 socketcan 驱动" and the scan lists nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "bench/devices.h"
#include "core/os.h"

namespace kv::devices {

// What rtnetlink tells of one network link.
struct CanLink {
  std::string name;
  int index = 0;
  uint16_t type = 0;  // ARPHRD_*: 280 for CAN
  bool up = false;
  uint32_t mtu = 0;                 // 72 when CAN FD frames pass
  std::string kind;                 // "can" for a controller, "vcan" and the like for virtual links
  std::optional<uint32_t> bitrate;  // bit/s
  std::optional<uint32_t> data_bitrate;  // bit/s
  uint32_t ctrlmode = 0;                 // CAN_CTRLMODE_* flags

  friend bool operator==(const CanLink&, const CanLink&) = default;
};

// The link of one rtnetlink reply to a link request: none when the kernel answered that no
// such device exists; another refusal is its system error text. The bytes are checked before
// each read: a malformed reply is an internal error.
Result<std::optional<CanLink>> parse_link_reply(std::span<const uint8_t> reply);

// Asks the kernel for the link `name`; none when there is no such link.
Result<std::optional<CanLink>> query_can_link(const std::string& name);

// The link must exist as a CAN interface ("找不到 CAN 接口 {}") and be up ("CAN 接口 {} 未启动");
// then the nominal rate, FD, the data rate and listen-only must read back as `config` asks.
Result<void> check_can_link(const std::optional<CanLink>& link, const Config& config);

class SocketCanDevice final : public Device {
 public:
  // `socket`: a bound raw CAN socket (or, in tests, anything that passes whole frames).
  SocketCanDevice(FileDescriptor socket, uint16_t channel, bool fd, bool silent);

  Result<std::optional<Frame>> receive(uint64_t now_us) override;
  Result<void> send(const Frame& frame) override;
  // The kernel offers no way to withdraw frames already written: nothing is withdrawn.
  Result<void> clear() override;

 private:
  FileDescriptor socket_;
  uint16_t channel_;
  bool fd_;
  bool silent_;
  SharedText source_;
};

Result<std::unique_ptr<Device>> socketcan_open(const Config& config);

// Whether the kernel offers CAN sockets.
bool socketcan_supported();
// The CAN interfaces (type 280) under `sysfs`/class/net, in byte order.
std::vector<std::string> list_can_interfaces(const std::string& sysfs);

}  // namespace kv::devices
