// What the user interface asks of the hardware bench: the device channels to open, a J1939
// transmission, a replay run with its logs, and a UDS request over ISO-TP with its link
// settings; with the bench's records of a J1939 identifier and the replay progress.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "records/frame.h"

namespace kv::devices {

// One device channel of the bench.
struct Config {
  std::string driver;    // "pcan", "slcan", "loopback", "socketcan"
  std::string endpoint;  // PCAN handle in hexadecimal, serial port, or any loopback name
  uint16_t channel = 0;  // the logical bench channel the device serves
  bool silent = false;   // listen-only
  bool fd = false;
  uint32_t rate = 0;       // nominal bit rate, kbit/s
  uint32_t data_rate = 0;  // CAN FD data bit rate, kbit/s
  uint32_t serial_rate = 115200;  // serial line bit rate of SLCAN adapters, bit/s

  friend bool operator==(const Config&, const Config&) = default;
};

}  // namespace kv::devices

namespace kv::j1939 {

// One J1939 transmission (or the address of an address claim).
struct Config {
  uint16_t channel = 0;
  uint32_t pgn = 0;
  uint8_t source = 0;
  uint8_t destination = 0;
  uint8_t priority = 0;
  std::vector<uint8_t> data;

  friend bool operator==(const Config&, const Config&) = default;
};

// The identifier fields of one decoded J1939 frame.
struct Id {
  uint32_t pgn = 0;
  uint8_t priority = 0;
  uint8_t source = 0;
  uint8_t destination = 0;

  friend bool operator==(const Id&, const Id&) = default;
};

}  // namespace kv::j1939

namespace kv::replay {

// One log of a replay run.
struct Item {
  std::string path;  // empty: the log open in the workspace
  uint32_t repeats = 0;
  std::vector<uint32_t> ids;              // empty: every identifier
  std::map<uint16_t, uint16_t> channels;  // recorded channel -> channel sent on
  bool tx_only = false;

  friend bool operator==(const Item&, const Item&) = default;
};

// One replay run.
struct Config {
  std::vector<Item> items;
  uint32_t cycles = 0;
  double speed = 1.0;
  std::optional<uint64_t> interval_us;  // fixed period instead of the recorded offsets
  uint64_t gap_us = 0;
  uint64_t tolerance_us = 0;  // 0: no lateness limit

  friend bool operator==(const Config&, const Config&) = default;
};

// The progress of the running or last replay.
struct Stats {
  bool active = false;
  uint64_t sent = 0;
  uint64_t total = 0;
  uint64_t item = 0;
  uint32_t cycle = 0;
  uint64_t late_us = 0;
  uint64_t tolerance_us = 0;
  uint64_t shifted_us = 0;
  uint64_t resyncs = 0;
  uint64_t max_error_us = 0;
  double mean_error_us = 0;
  std::string error;

  friend bool operator==(const Stats&, const Stats&) = default;
};

}  // namespace kv::replay

namespace kv {

// The ISO-TP link settings of a diagnostic request.
struct Link {
  bool fd = false;
  bool brs = false;
  uint64_t tx_dl = 8;
  bool fixed_dl = false;
  uint8_t block_size = 0;
  uint32_t stmin_us = 1000;
  uint8_t padding = 0;

  friend bool operator==(const Link&, const Link&) = default;
};

// One UDS request over ISO-TP.
struct DiagRequest {
  Key tx;
  Key rx;
  std::vector<uint8_t> data;
  uint32_t timeout_ms = 0;
  Link link;

  friend bool operator==(const DiagRequest&, const DiagRequest&) = default;
};

}  // namespace kv
