// Small builders for the wire tests: settings, queued frames and a stepping loop.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "engine/wire/control.h"
#include "engine/wire/step.h"

namespace kv::engine::testing {

// Faults are tied to channel 1, the channel FrameSpec uses by default. Fields not set here, such
// as overload or ppm, keep Detail's defaults and are changed by the tests that need them.
inline Detail detail(Fault fault, uint16_t count = 1, uint8_t retries = 3, bool recover = true) {
  Detail d;
  d.fault = fault;
  d.channel = 1;
  d.count = count;
  d.retries = retries;
  d.recover = recover;
  return d;
}

// Passing a Detail selects bit-by-bit mode. Stuffing stays 0 because that mode inserts stuff bits
// as cells of their own.
inline Timing bit_timing(Detail d, uint32_t nominal = 500, uint32_t data = 2000,
                         uint32_t delay_us = 0) {
  return Timing{nominal, data, delay_us, 0, d};
}

// The start is given in milliseconds while steps take microseconds: a start of 1 means stepping
// from 1000.
inline Wire wire_of(const Timing& t, uint64_t start_ms = 0) {
  auto w = new_wire(t, start_ms);
  EXPECT_TRUE(w) << w.error().joined();
  return std::move(*w);
}

// The tests fill this with designated initialisers, which C++ accepts in declaration order alone,
// so moving a field breaks callers.
struct FrameSpec {
  uint32_t id = 0x100;
  std::vector<uint8_t> data{};
  std::string sender = "A";
  uint64_t ready_us = 0;
  uint16_t channel = 1;
  bool fd = false;
  bool extended = false;
  std::optional<uint8_t> remote{};
  std::string group{};
  bool scenario = false;
};

// The ready instant also becomes the frame's time and original time. The sender names both the
// frame's source and the job, and counters() finds the controller by it.
inline Transmission transmission(const FrameSpec& s) {
  Transmission tx;
  tx.frame.key = {s.channel, s.id, s.extended};
  tx.frame.data = Payload(std::span<const uint8_t>(s.data));
  tx.frame.fd = s.fd;
  tx.frame.brs = s.fd;
  tx.frame.set_remote(s.remote);
  tx.frame.us = s.ready_us;
  tx.frame.set_original(s.ready_us);
  tx.frame.source = SharedText(s.sender);
  tx.job = JobIdentity{SharedText(s.sender), SharedText(s.group), s.scenario};
  tx.ready_us = s.ready_us;
  return tx;
}

inline void enqueue(Wire& w, const FrameSpec& s) { wire_enqueue(w, transmission(s)); }

// A failed step is recorded as a test failure and yields an empty list, so callers can go on.
inline std::vector<Transmission> step(Wire& w, uint64_t now, bool inclusive = true) {
  auto r = wire_step(w, now, inclusive);
  EXPECT_TRUE(r) << r.error().joined();
  return r ? std::move(*r) : std::vector<Transmission>{};
}

// Steps at every instant where something may happen, as the probe does, until nothing is queued
// or `until` is passed; returns everything delivered.
inline std::vector<Transmission> run_until_idle(Wire& w, uint64_t until) {
  std::vector<Transmission> out;
  for (uint64_t t = 0; t <= until; t += 1) {
    for (auto& d : step(w, t)) out.push_back(std::move(d));
    bool idle = true;
    for (const auto& [ch, lane] : w.lanes) idle = idle && lane.figures.queued == 0;
    // Requiring t > 0 means instants 0 and 1 are both stepped even when the wire is idle at once.
    if (idle && t > 0) break;
  }
  return out;
}

// Returns a live reference into the wire, so later steps show through it. An unknown name fails
// the test and yields zeroed counters.
inline const kv::Controller& counters(const Wire& w, const std::string& name, uint16_t ch = 1) {
  const Controller* c = find_controller(w.lanes.at(ch), name);
  EXPECT_NE(c, nullptr) << name;
  static const kv::Controller none;
  return c ? c->counters : none;
}

// An unknown name or channel throws here; call ensure_controller first.
inline Controller& controller(Wire& w, const std::string& name, uint16_t ch = 1) {
  Lane& lane = w.lanes.at(ch);
  return lane.controllers.at(lane.by_name.at(name));
}

}  // namespace kv::engine::testing
