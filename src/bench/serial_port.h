// A serial line as the SLCAN adapter uses it, and its termios implementation on the port the
// system names: raw 8N1, no flow control, modem lines ignored, any rate from 1200 to 4,000,000
// bit/s, with read and write time-outs of 10 ms. Tests and benchmarks put their own ports behind
// the same interface.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/os.h"

namespace kv::devices {

using SerialClock = std::chrono::steady_clock;

class SerialPort {
 public:
  // How long one read waits for its first byte, and one write for room.
  static constexpr std::chrono::milliseconds kTimeout{10};

  enum class Queue { Input, Output, Both };

  virtual ~SerialPort() = default;
  // Received bytes waiting to be read.
  virtual Result<size_t> waiting() = 0;
  // Up to `into.size()` bytes; waits at most the read time-out; 0 when nothing came.
  virtual Result<size_t> read(std::span<uint8_t> into) = 0;
  // Every byte; each wait for room lasts at most the write time-out, after which it fails.
  virtual Result<void> write_all(std::span<const uint8_t> bytes) = 0;
  // Waits until everything written has left, but not past `deadline`: false when it had not.
  virtual Result<bool> drain(SerialClock::time_point deadline) = 0;
  // Drops pending bytes of one or both directions.
  virtual Result<void> discard(Queue queue) = 0;
};

// Opens `path` exactly as given (O_NOCTTY, non-blocking) as a raw 8N1 line at `rate` bit/s.
// Failures are the system's error texts.
Result<std::unique_ptr<SerialPort>> open_serial_port(const std::string& path, uint32_t rate);

// The serial ports under `sysfs`/class/tty: entries with a `device` link except UART slots
// whose `type` is 0 (no UART behind them), named "/dev/<name>", in byte order.
std::vector<std::string> list_serial_ports(const std::string& sysfs);

// Sets an exact line speed on a terminal through termios2 (rates without a B constant).
// Returns 0 or the errno.
int set_custom_serial_speed(int fd, uint32_t rate);

}  // namespace kv::devices
