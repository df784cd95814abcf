// The virtual channels a plan uses and two figures that the runner and the re-check of a saved
// run must compute alike: the run's first request and the skew of synchronised responses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>

#include "records/frame.h"
#include "records/sequence.h"

namespace kv::sequence {

// The channels the steps name, ascending; {1} when none names one.
std::set<uint16_t> plan_channel_set(std::span<const Step> steps);
// "vCAN 1 + 2": the channel set joined by " + ".
std::string plan_channels(const Plan& plan);

// The evidence index of the first transmitted frame that is no error frame: what a run names as
// its request and what the re-check of a saved run demands.
std::optional<uint64_t> first_request(std::span<const Frame> frames);

// Whole milliseconds between the first and the last synchronised response (0 when the last came
// first).
uint64_t sync_skew_ms(uint64_t first_us, uint64_t last_us);

}  // namespace kv::sequence
