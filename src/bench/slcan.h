// SLCAN adapters: classic CAN over a line-oriented ASCII protocol on a serial port. Opening
// closes the CAN channel, sets the rate and opens it normally or listen-only, each command
// confirmed by the adapter; frames travel as lines ended by CR:
//
//   t<3 hex id><dlc><2 hex per byte>[4 hex time stamp]   standard data frame   t012201AB
//   T<8 hex id>...                                       extended data frame
//   r<3 hex id><dlc>, R<8 hex id><dlc>                   remote requests       R1ABCDEF08
//
// A line "z" or "Z" acknowledges a transmitted frame; CR accepts a command, BEL refuses one.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bench/devices.h"
#include "bench/serial_port.h"

namespace kv::devices {

class SlcanDevice final : public Device {
 public:
  static constexpr size_t kMaxLine = 128;
  static constexpr size_t kMaxRead = 4096;

  // An adapter whose channel is already open on `port`.
  SlcanDevice(std::unique_ptr<SerialPort> port, uint16_t channel);
  // Discards unsent output and closes the CAN channel ("\rC\r", unanswered).
  ~SlcanDevice() override;

  // At most one decoded frame per call; reads only what the port says is waiting.
  Result<std::optional<Frame>> receive(uint64_t now_us) override;
  // Writes the frame's line; the adapter's acknowledgement is not awaited.
  Result<void> send(const Frame& frame) override;
  // Drops what the serial port has not sent yet; received lines are kept.
  Result<void> clear() override;

 private:
  friend Result<std::unique_ptr<Device>> slcan_start(const Config& config,
                                                     std::unique_ptr<SerialPort> port);
  // One configuration command, answered within 750 ms.
  Result<void> command(std::string_view text);
  // Reads what is waiting and splits it into lines; only called with no line left.
  Result<void> fill();

  std::unique_ptr<SerialPort> port_;
  uint16_t channel_;
  SharedText source_;
  std::array<char, kMaxLine> line_{};  // the line being received
  size_t line_len_ = 0;
  bool line_high_ = false;      // a byte above 0x7F is in the line
  std::vector<char> lines_;     // completed lines back to back ...
  std::vector<uint32_t> ends_;  // ... each ending here
  size_t next_ = 0;             // the next completed line to decode
  std::array<uint8_t, kMaxRead> chunk_{};
};

// Opens the adapter on the port `config.endpoint` names (not trimmed) at `serial_rate`.
Result<std::unique_ptr<Device>> slcan_open(const Config& config);
// The same on a port already open: discards its queues, then sends the three commands. Each
// waits 750 ms at most (the output leaving included); a failure closes the device as dropping
// it does.
Result<std::unique_ptr<Device>> slcan_start(const Config& config, std::unique_ptr<SerialPort> port);

// One frame line as written, CR included (at most 27 bytes).
struct SlcanLine {
  std::array<char, 32> bytes{};
  size_t size = 0;
  std::string_view view() const { return {bytes.data(), size}; }
};

// The line of a frame; "SLCAN 仅支持经典 CAN 数据帧和远程帧" for FD, bit-rate switch or error
// frames. Nothing else is checked (`send` runs the frame check first); direction and channel
// are not looked at.
Result<SlcanLine> format_slcan_line(const Frame& frame);
// The frame of one received line (without its CR) on logical channel `channel`.
Result<Frame> parse_slcan_line(std::string_view line, uint16_t channel, uint64_t now_us,
                               const SharedText& source);

}  // namespace kv::devices
