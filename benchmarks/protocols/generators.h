// The data the protocol benchmarks run on, made in memory and deterministic:
// - a 1,000,000-frame log with 45,000 UDS exchanges on 0x7E0/0x7E8 (single- and multi-frame
//   responses, response-pending answers), exactly 100,000 J1939 frames (BAM sessions, address
//   claims with conflicts, single frames) and standard-identifier traffic in between;
// - an LDF of exactly 1 MiB with many signals, all 64 frames and long schedule tables;
// - a 1 MiB text that is one block comment (full of statements that must not be read) followed
//   by a small LDF.
#pragma once

#include <cstddef>
#include <string>

#include "formats/log.h"
#include "records/frame.h"

namespace kv::benchmarks {

inline constexpr size_t kLogFrames = 1'000'000;
inline constexpr size_t kExchanges = 45'000;
inline constexpr size_t kJ1939Frames = 100'000;
inline const Key kTester{1, 0x7E0, false};
inline const Key kEcu{1, 0x7E8, false};

// The log and the number of diagnostic rows its analysis gives.
struct TrafficLog {
  formats::Log log;
  size_t diagnostic_rows = 0;
};
TrafficLog traffic_log();

// An LDF of exactly 1,048,576 bytes that reads without error.
std::string large_ldf();
// A block comment and a small LDF, 1,048,576 bytes together; the model's master is "Body".
std::string commented_ldf();
// A small LDF whose table "Run" has 10 slots (10,000 cycles give 100,000 rows).
std::string ten_slot_ldf();

}  // namespace kv::benchmarks
