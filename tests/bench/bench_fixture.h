// A bench on a manual clock with scripted devices: each channel's device delivers the frames put
// into its inbox, keeps what it was sent, and fails or throws when told to.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench.h"
#include "bench/devices.h"
#include "formats/log.h"

namespace kv::bench::testing {

struct DeviceLog {
  std::deque<Frame> inbox;
  std::vector<Frame> sent;
  int clears = 0;
  std::optional<std::string> send_error;
  std::optional<std::string> receive_error;
  bool throws = false;
  std::function<void()> on_receive;  // runs at every receive (a slow host moves the clock)
};

class ScriptedDevice final : public devices::Device {
 public:
  explicit ScriptedDevice(std::shared_ptr<DeviceLog> log) : log_(std::move(log)) {}
  Result<std::optional<Frame>> receive(uint64_t now_us) override {
    if (log_->on_receive) log_->on_receive();
    if (log_->throws) throw std::runtime_error("adapter state broken");
    if (log_->receive_error) return fail(*log_->receive_error);
    if (log_->inbox.empty()) return std::optional<Frame>();
    Frame f = std::move(log_->inbox.front());
    log_->inbox.pop_front();
    f.us = now_us;
    return std::optional<Frame>(std::move(f));
  }
  Result<void> send(const Frame& frame) override {
    if (log_->send_error) return fail(*log_->send_error);
    log_->sent.push_back(frame);
    return {};
  }
  Result<void> clear() override {
    ++log_->clears;
    return {};
  }

 private:
  std::shared_ptr<DeviceLog> log_;
};

inline Frame data_frame(uint16_t channel, uint32_t id, Payload data = {}) {
  return formats::new_frame(Key{channel, id, false}, 0, Dir::Rx, std::move(data), "test");
}

struct ChannelSetup {
  uint16_t number = 1;
  bool silent = false;
  bool fd = true;
  std::string driver = "loopback";
};

// A connected bench over scripted devices on a manual clock standing at 1 s.
struct Bench {
  std::shared_ptr<engine::ManualClock> clock = std::make_shared<engine::ManualClock>();
  BenchState state;
  std::map<uint16_t, std::shared_ptr<DeviceLog>> devices;

  explicit Bench(std::vector<ChannelSetup> setups = {ChannelSetup{}}) {
    clock->advance(std::chrono::seconds(1));
    state = new_bench(clock);
    for (const ChannelSetup& s : setups) {
      auto log = std::make_shared<DeviceLog>();
      BenchChannel ch;
      ch.config.driver = s.driver;
      ch.config.endpoint = "dev-" + std::to_string(s.number);
      ch.config.channel = s.number;
      ch.config.silent = s.silent;
      ch.config.fd = s.fd;
      ch.device = std::make_unique<ScriptedDevice>(log);
      state.channels.emplace(s.number, std::move(ch));
      state.order.push_back(s.number);
      devices[s.number] = log;
    }
  }
  void advance_us(uint64_t us) { clock->advance(std::chrono::microseconds(us)); }
  uint64_t now() const { return bench_us(state); }
  DeviceLog& dev(uint16_t n) { return *devices.at(n); }
  BenchChannel& ch(uint16_t n) { return state.channels.at(n); }
};

}  // namespace kv::bench::testing
