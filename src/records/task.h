// Transmit tasks, their rules and formulas, and the bench's responder nodes with their match
// conditions. A task's payload is hexadecimal byte text as the user typed it (converted when the
// task starts); a match condition's payload and mask are byte lists.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/frame.h"

namespace kv {

// The signal condition and receive time-out a triggered task watches.
struct Rule {
  std::string signal;
  double min = 0;
  double max = 0;
  uint32_t timeout = 0;

  friend bool operator==(const Rule&, const Rule&) = default;
};

// Computes one payload byte or one signal of a task's message before each transmission.
struct Formula {
  std::string variable;
  double initial = 0;
  std::string expression;
  std::string signal;
  uint64_t byte = 0;

  friend bool operator==(const Formula&, const Formula&) = default;
};

// One periodic, one-shot or triggered transmit task of the virtual bus.
struct Task {
  std::optional<uint8_t> remote;
  std::string name;
  std::string group;
  Key key;
  bool fd = false;
  std::string data;  // hexadecimal byte text, "05 DC 00 00"
  uint32_t period = 0;
  uint32_t count = 0;
  uint32_t delay = 0;
  std::optional<Key> trigger;
  std::optional<Rule> rule;
  std::optional<Formula> compute;
  bool node = false;

  friend bool operator==(const Task&, const Task&) = default;
};

// A frame condition: key, CAN FD flag, masked leading payload bytes and a signal range.
struct Match {
  Key key;
  bool fd = false;
  std::vector<uint8_t> data;
  std::vector<uint8_t> mask;
  std::string signal;
  double min = 0;
  double max = 0;

  friend bool operator==(const Match&, const Match&) = default;
};

// One responder rule of the bench.
struct Node {
  std::string name;
  std::optional<Match> trigger;
  Frame frame;
  uint32_t delay_ms = 0;
  uint32_t period_ms = 0;
  uint32_t count = 0;

  friend bool operator==(const Node&, const Node&) = default;
};

}  // namespace kv
