// The bits of one attempt on the wire: ISO 11898-1 classic and FD framing (dynamic and fixed stuff
// bits, stuff count, CRC-15/17/21), the receiver's sample positions under a deviating clock, the
// injected fault or first sampling error with its error frame, the overload frames after a
// success, and the attempt's bus time. Pure functions; the caller's Attempt is reused so a warm
// wire allocates nothing per attempt.
//
// Stuffing puts a bit of the opposite level after every run of five equal levels (a stuff bit
// counts in the next run), whatever follows; only that form can be de-stuffed. The closing stuff
// bit after a final run of five is the same rule at the end of the sequence: classic frames take
// it after their CRC, FD frames never (their fixed stuff bit follows).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/error.h"
#include "engine/wire/timing.h"
#include "records/frame.h"
#include "records/wire.h"

namespace kv::engine {

// CRC generator polynomials (without the top term) and initial registers.
inline constexpr uint32_t kCrc15Poly = 0x4599;
inline constexpr uint32_t kCrc17Poly = 0x1685B;
inline constexpr uint32_t kCrc17Init = 0x10000;
inline constexpr uint32_t kCrc21Poly = 0x102899;
inline constexpr uint32_t kCrc21Init = 0x100000;

// Appends the unstuffed arbitration field: SOF, the identifier (standard: 11 bits, RTR, IDE;
// extended: 11 bits, SRR, IDE, 18 bits, RTR), most significant bit first.
void append_arbitration_cells(std::vector<Cell>& out, uint32_t id, bool extended, bool remote);
std::vector<Cell> arbitration_cells(uint32_t id, bool extended, bool remote);

// The cells with dynamic stuff bits inserted; `closing` also stuffs after a final run of five.
std::vector<Cell> stuff_cells(std::span<const Cell> cells, bool closing);

// The stuffed arbitration field packed for comparison: bit 63 is cell 0, 1 = recessive.
struct ArbitrationBits {
  uint64_t levels = 0;
  uint8_t size = 0;

  friend bool operator==(const ArbitrationBits&, const ArbitrationBits&) = default;
};
// The arbitration cells of the frame, stuffed without the closing stuff bit.
ArbitrationBits arbitration_bits(const Frame& frame);

// How many cells are sent at the data rate, and how many are dynamic and fixed stuff bits.
struct CellCounts {
  uint64_t total = 0;
  uint64_t fast = 0;
  uint64_t stuffed = 0;
  uint64_t fixed = 0;

  friend bool operator==(const CellCounts&, const CellCounts&) = default;
};
CellCounts count_cells(std::span<const Cell> cells);

// The frame from SOF to the last EOF bit into `out.cells`, its CRC into `out.checksum` and the CRC
// width into `out.width`; returns the counts of those cells. `passive` is the ESI level of an FD
// frame. Fails only for a payload length that has no DLC ("CAN 数据长度非法"), which the frame
// check already refuses.
Result<CellCounts> frame_cells(const Frame& frame, bool passive, Attempt& out);

// The receiver's sample position of every cell, in percent of its bit with two decimals, into
// `samples` (one per cell); returns the index of the first sampling error.
std::optional<size_t> sample_cells(std::span<const Cell> cells, const CheckedTiming& timing,
                                   std::vector<std::optional<double>>& samples);

// What ends an attempt: the fault to inject (or none), the cell index at which the last contender
// left arbitration, the first sampling error, the sender's passive state and whether the frame is
// on the fault channel (`applies`: overload and overlap count there only).
struct Ending {
  Fault inject = Fault::None;
  std::optional<uint64_t> last_drop;
  std::optional<size_t> sampling_error;
  bool passive = false;
  bool applies = false;
};
// Applies the fault or the sampling error to `a.cells` and `a.samples` (cut after the cell where
// the error is detected) and appends the error frame, or the overload frames and the
// intermission; sets `fault`, `changed`, `overload` and `overlap`.
void finish_attempt(Attempt& a, const Ending& ending, const CheckedTiming& timing);

// Bus time of the cells, rounded up to whole microseconds: slow cells at `nominal`, fast cells at
// `data`.
uint64_t attempt_duration(std::span<const Cell> cells, const CheckedTiming& timing);
uint64_t attempt_duration(const CellCounts& counts, const CheckedTiming& timing);

// One character per cell: "1" recessive, "0" dominant.
std::string bits_text(std::span<const Cell> cells);

}  // namespace kv::engine
