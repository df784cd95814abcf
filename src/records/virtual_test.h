// The virtual motor test: the motor pair's settings, one test case and its outcome.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kv {

namespace engine {

// Settings of the simulated VCU/MCU pair.
struct Config {
  int32_t target = 0;
  int32_t step = 0;
  uint32_t period = 0;
  uint32_t timeout = 0;
  uint32_t first = 0;
  bool mute = false;
  bool interrupt = false;

  friend bool operator==(const Config&, const Config&) = default;
};

}  // namespace engine

// One virtual motor test case.
struct Case {
  std::string name;
  engine::Config config;
  uint32_t deadline = 0;
  bool gap = false;

  friend bool operator==(const Case&, const Case&) = default;
};

// The result of one case.
struct Outcome {
  Case case_;  // JSON key "case"
  bool passed = false;
  std::string summary;
  std::vector<std::string> steps;
  uint64_t request = 0;
  std::optional<uint64_t> response;
  std::optional<uint64_t> arrival;
  std::optional<uint64_t> steady;
  uint64_t end = 0;
  bool cancelled = false;

  friend bool operator==(const Outcome&, const Outcome&) = default;
};

}  // namespace kv
