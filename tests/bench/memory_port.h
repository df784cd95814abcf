// A serial port in memory for the SLCAN tests: bytes the adapter sends are queued as input, what
// the device writes is kept, and an optional adapter answers each command line as it is
// written. Every call is noted so a test can see what the device asked of the port.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/serial_port.h"

namespace kv::devices::testing {

struct PortLog {
  std::string input;                  // still to be read
  std::string output;                 // everything written
  std::vector<size_t> reads;          // the size of each read asked for
  std::vector<std::string> discards;  // "input", "output" or "both", in order
  size_t waiting_calls = 0;
  std::optional<std::string> fail_waiting, fail_read, fail_write, fail_discard;
  bool stuck_output = false;  // drain never sees the output leave
  // Called with each complete line written (without its CR); returns the adapter's answer.
  std::function<std::string(const std::string&)> adapter;
  std::string partial;  // a written line not complete yet
};

class MemoryPort final : public SerialPort {
 public:
  explicit MemoryPort(PortLog& log) : log_(log) {}

  Result<size_t> waiting() override {
    ++log_.waiting_calls;
    if (log_.fail_waiting) return fail(*log_.fail_waiting);
    return log_.input.size();
  }
  Result<size_t> read(std::span<uint8_t> into) override {
    log_.reads.push_back(into.size());
    if (log_.fail_read) return fail(*log_.fail_read);
    if (log_.input.empty()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));  // a short read time-out
      return size_t{0};
    }
    const size_t n = std::min(into.size(), log_.input.size());
    std::copy_n(log_.input.begin(), n, into.begin());
    log_.input.erase(0, n);
    return n;
  }
  Result<void> write_all(std::span<const uint8_t> bytes) override {
    if (log_.fail_write) return fail(*log_.fail_write);
    for (uint8_t b : bytes) {
      log_.output += static_cast<char>(b);
      if (b != '\r') {
        log_.partial += static_cast<char>(b);
      } else {
        if (log_.adapter) log_.input += log_.adapter(log_.partial);
        log_.partial.clear();
      }
    }
    return {};
  }
  Result<bool> drain(SerialClock::time_point deadline) override {
    if (!log_.stuck_output) return true;
    std::this_thread::sleep_until(deadline);
    return false;
  }
  Result<void> discard(Queue q) override {
    log_.discards.push_back(q == Queue::Input ? "input" : q == Queue::Output ? "output" : "both");
    if (log_.fail_discard) return fail(*log_.fail_discard);
    if (q != Queue::Output) log_.input.clear();
    return {};
  }

 private:
  PortLog& log_;
};

}  // namespace kv::devices::testing
