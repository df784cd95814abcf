// The wire step: advances every lane of a wire up to an instant, starting every attempt that can
// start by then (arbitration, bus time, bits, faults, retransmission) and delivering every attempt
// that is due. In timing mode an attempt's bus time comes from a bit-count estimate; in
// bit-by-bit mode every attempt is built bit by bit and recorded.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/error.h"
#include "engine/wire/control.h"

namespace kv::engine {

// Advances every lane, in ascending channel order, up to `now` and appends to `delivered` the
// transmissions whose delivery instant is at or before `now` (delivered frames and the error
// frames of failed attempts), ordered by their frame's `us`, stably. With `inclusive` false no
// attempt starts exactly at `now` (the engine calls so before its jobs run, then with true).
// Fails only with an internal error (a broken invariant of the wire).
Result<void> wire_step(Wire& wire, uint64_t now, bool inclusive,
                       std::vector<Transmission>& delivered);
Result<std::vector<Transmission>> wire_step(Wire& wire, uint64_t now, bool inclusive);

// Bitwise arbitration among `contenders` (positions in the lane's pending queue): the position of
// the winner and, for every contender that sent recessive where the winner sent dominant, its
// `Loss` at that cell, in the order they dropped out. Contenders whose stuffed arbitration cells
// equal the winner's are not told apart: the earliest queued wins and they record no loss.
uint32_t arbitrate(const Lane& lane, std::span<const uint32_t> contenders,
                   std::vector<Loss>& losses);

// Timing mode: the bus time of a frame from its bit count, stretched by the stuffing allowance.
uint64_t estimated_duration(const Frame& frame, const CheckedTiming& timing);

}  // namespace kv::engine
