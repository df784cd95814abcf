// The offline run of one schedule table: for every slot of every cycle its start time, the
// frame's identifier and protected identifier, the header and response publishers, the data
// assembled from the signals' values and the checksum with its model. Nothing is sent; the
// reply is a table for the user.
//
//   protected_id(0x10) -> 0x50       protected_id(0x3C) -> 0x3C
//   checksum({4A 55 93 E5}, 0, classic)   -> 0xE6
//   checksum({4A 55 93 E5}, 0x50, enhanced) -> 0x96
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/error.h"
#include "json/value.h"
#include "records/ldf.h"

namespace kv::lin {

// The most rows one run builds (cycles times slots).
inline constexpr uint64_t kMaxRows = 100'000;
inline constexpr uint32_t kMaxCycles = 10'000;

// The identifier with its two parity bits: P0 (bit 6) = id0^id1^id2^id4,
// P1 (bit 7) = not (id1^id3^id4^id5).
uint8_t protected_id(uint8_t id);
// Whether a frame of `version` with identifier `id` uses the enhanced checksum: version 2.x,
// except the diagnostic identifiers 0x3C and 0x3D.
bool enhanced_checksum(std::string_view version, uint8_t id);
// The inverted sum with carry of `seed` (the protected identifier, or 0 for the classic model)
// and the data bytes.
uint8_t checksum(std::span<const uint8_t> data, uint8_t seed);
// A slot time in whole microseconds, halves away from zero, within 0 .. 2^64 - 1.
uint64_t slot_us(double delay_ms);

// The run of `table` (the first table by name when none) for `cycles` cycles, with `values`
// in place of the named signals' initial values: {schedule, duration_us, frames, mode}.
Result<json::Value> run_schedule(const Ldf& ldf, const std::optional<std::string>& table,
                                 uint32_t cycles, const std::map<std::string, uint64_t>& values);

}  // namespace kv::lin
