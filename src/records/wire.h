// Wire-test settings (timing model, bit-level fault injection, probes), the port settings of the
// connected channel, and the results of the bit-level wire model (proofs, lanes, attempts).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "records/frame.h"

namespace kv {

// The fault kind the bit-level model injects; written as its lower-case name.
enum class Fault : uint8_t { None, Ack, Bit, Stuff, Form, Crc, Sample };

// The text by which the engine names a fault kind in its events and errors ("缺少 ACK").
const char* fault_label(Fault f);

// Bit-by-bit model settings.
struct Detail {
  Fault fault = Fault::None;
  uint16_t channel = 0;
  uint16_t count = 0;
  uint8_t retries = 0;
  bool recover = true;
  uint8_t overload = 0;
  uint8_t overlap = 0;
  uint8_t sample = 80;
  uint8_t data_sample = 80;
  int32_t ppm = 0;
  uint8_t sjw = 10;

  friend bool operator==(const Detail&, const Detail&) = default;
};

// The wire model of the virtual bus.
struct Timing {
  uint32_t nominal = 0;
  uint32_t data = 0;
  uint32_t delay_us = 0;
  uint32_t stuffing = 0;
  std::optional<Detail> detail;

  friend bool operator==(const Timing&, const Timing&) = default;
};

// One frame sent through the bit-level model with the bits, errors and delivery a step expects.
struct Probe {
  Key key;
  bool fd = false;
  std::string data;  // hexadecimal byte text
  std::optional<uint8_t> remote;
  Timing timing;
  uint8_t attempt = 0;
  uint64_t bit = 0;
  std::string pattern;
  uint8_t errors = 0;
  bool delivered = false;

  friend bool operator==(const Probe&, const Probe&) = default;
};

// The connection mode of the runtime.
enum class Mode : uint8_t { Offline, Virtual, Monitor, Hardware };

// The settings of the one channel the runtime connects.
struct Port {
  Mode mode = Mode::Offline;
  uint16_t channel = 0;
  uint16_t port = 0;
  bool fd = false;
  uint32_t rate = 0;
  uint32_t data_rate = 0;
  uint16_t nominal_sample = 0;
  uint16_t data_sample = 0;
  bool device_clock = false;

  friend bool operator==(const Port&, const Port&) = default;
};

// The CAN bit field of one bit; written as its name ("Sof" .. "Intermission").
enum class Field : uint8_t {
  Sof, Id, Srr, Ide, Rtr, Control, Brs, Esi, Dlc, Data, Stuff, Fixed, Sbc, Crc, CrcDel, Ack,
  AckDel, Eof, Flag, Passive, Overload, OverloadDel, Delimiter, Intermission
};

// The result of one bit-stream probe.
struct Proof {
  std::string levels;
  std::string field;
  uint64_t errors = 0;
  uint64_t retries = 0;
  bool delivered = false;
  uint16_t tec = 0;
  uint16_t rec = 0;
  uint32_t offs = 0;
  uint32_t recovered = 0;
  uint64_t selected = 0;
  bool passed = false;
  std::string summary;

  friend bool operator==(const Proof&, const Proof&) = default;
};

// The error state of one simulated controller.
struct Controller {
  uint16_t tec = 0;
  uint16_t rec = 0;
  uint32_t bus_offs = 0;
  uint32_t recoveries = 0;
  uint16_t groups = 0;

  friend bool operator==(const Controller&, const Controller&) = default;
};

// The wire state of one channel.
struct Lane {
  std::map<std::string, Controller> controllers;  // by node name
  Controller observer;
  uint64_t overloads = 0;
  uint64_t errors = 0;
  uint64_t retries = 0;
  uint64_t failed = 0;
  uint64_t bits = 0;
  uint64_t stuffed = 0;
  uint64_t fixed = 0;
  double load = 0;
  uint64_t delivered = 0;
  uint64_t queued = 0;
  uint64_t losses = 0;
  uint64_t wait_us = 0;
  uint64_t latency_us = 0;
  uint64_t peak_us = 0;
  std::optional<uint64_t> first_us;

  friend bool operator==(const Lane&, const Lane&) = default;
};

// The state of the wire model.
struct Wire {
  Timing timing;
  uint64_t start = 0;
  std::map<uint16_t, Lane> lanes;  // by channel

  friend bool operator==(const Wire&, const Wire&) = default;
};

// One bit of a recorded transmission attempt.
struct Cell {
  Field field = Field::Sof;
  bool high = false;
  bool fast = false;

  friend bool operator==(const Cell&, const Cell&) = default;
};

// One contender that lost arbitration to the attempt that records it: the contender's identifier
// and extended flag, and the index of the cell at which it dropped out.
using Loss = std::tuple<uint32_t, bool, uint64_t>;

// One recorded transmission attempt.
struct Attempt {
  bool passive = false;
  std::vector<std::optional<double>> samples;  // sample point per bit, percent
  uint8_t overload = 0;
  uint8_t overlap = 0;
  std::optional<uint8_t> remote;
  Key key;
  bool fd = false;
  uint8_t attempt = 0;
  uint64_t start = 0;
  uint64_t duration = 0;
  Fault fault = Fault::None;
  std::optional<uint64_t> changed;
  uint8_t width = 0;
  uint32_t checksum = 0;
  std::vector<Cell> cells;
  std::vector<Loss> losses;

  friend bool operator==(const Attempt&, const Attempt&) = default;
};

}  // namespace kv
