// A connection runtime on a standing clock, with helpers to step it and read what it captured.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "engine/runtime.h"
#include "engine_support.h"

namespace kv::engine::testing {

inline Port port_of(Mode mode, uint16_t channel = 1, uint16_t handle = 0) {
  Port p;
  p.mode = mode;
  p.channel = channel;
  p.port = handle;
  p.rate = 500;
  p.data_rate = 2000;
  return p;
}

struct Rig {
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  Runtime rt;

  explicit Rig(size_t capacity = kCaptureCapacity, PcanOpener opener = {},
               RecordOpener records = {}) {
    RuntimeSetup s;
    s.clock = clock;
    s.capture_capacity = capacity;
    s.open_pcan = std::move(opener);
    s.open_record = std::move(records);
    rt = new_runtime(std::move(s));
  }

  void connect_virtual() { ASSERT_THAT(connect(rt, port_of(Mode::Virtual)), Succeeds()); }

  // Moves the clock by `ms` and runs one step.
  Result<void> step(double ms) {
    clock->advance(
        std::chrono::duration_cast<Duration>(std::chrono::duration<double, std::milli>(ms)));
    return runtime_step(rt);
  }

  // Takes everything queued for the user interface.
  std::vector<Capture> take() {
    std::vector<Capture> out;
    rt.capture_rx.recv_many(out, SIZE_MAX);
    return out;
  }
  std::vector<std::string> event_names() {
    std::vector<std::string> out;
    for (const Capture& c : take())
      if (const Mark* m = std::get_if<Mark>(&c)) out.push_back(m->name);
    return out;
  }
};

}  // namespace kv::engine::testing
