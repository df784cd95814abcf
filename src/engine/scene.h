// The scene of the virtual bus: its start from node templates (with the optional motor demo and
// wire model), the engine's reaction to every frame on the bus (motor commands, triggers and the
// jobs' signal rules), and the two wire queries the millisecond step asks.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "core/error.h"
#include "engine/engine.h"
#include "records/db.h"
#include "records/frame.h"
#include "records/task.h"
#include "records/virtual_test.h"
#include "records/wire.h"

namespace kv::engine {

// Starts a scene: the motor demo when `config` is given, one node job per template with `node`
// set, a new wire model when `timing` is given (else none). Built on a copy that replaces the
// engine only when every step succeeded.
Result<void> start_simulation(Engine& engine, const Db& db, const std::optional<Config>& config,
                              std::span<const Task> templates, const std::optional<Timing>& timing);

// Takes a frame seen on the bus: a motor command, and the firings and watchdogs of the jobs it
// triggers. Decoding problems are ignored; never fails.
void observe_frame(Engine& engine, const Frame& frame);
// The same, when only the jobs at these places of the job list can react (the others are inactive
// or have no trigger).
void observe_frame(Engine& engine, const Frame& frame, std::span<const uint32_t> candidates);

// Some node is in Bus-Off and recovers by itself (bit-by-bit mode with recovery on).
bool wire_busy(const Wire& wire);

// Moves every lane's pending events, in channel order, into `events` as "vCAN {} · {}" marks.
void drain_wire_events(Wire& wire, std::vector<Mark>& events);

}  // namespace kv::engine
