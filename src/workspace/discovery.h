// Signal discovery for a message that no database describes: how every byte and bit of its
// payload is distributed and how often each bit changes, and candidate signals (every start bit,
// eight lengths, both byte orders, unsigned and signed) ranked by how much their value behaves like
// a physical quantity: it changes, in small steps against its range, and keeps one direction.
// Counters score well too; the ranking only suggests what to check.
//
// Every valid sample counts (payload statistics, not timing): frames of the key that are neither
// error nor remote frames, inside [from, to], timed or not, marked ranges or not.
#pragma once

#include <cstdint>
#include <optional>

#include "core/error.h"
#include "formats/log.h"
#include "json/value.h"
#include "records/db.h"
#include "records/frame.h"

namespace kv::workspace {

// Samples taken for the candidate search, candidates answered, samples in a candidate's preview.
inline constexpr uint64_t kMaxDiscoverySamples = 2048;
inline constexpr size_t kMaxCandidates = 100;
inline constexpr size_t kCandidatePreview = 80;

// One value of a candidate.
struct CandidateSample {
  uint64_t seq = 0;  // frame index in the log
  uint64_t us = 0;
  double value = 0;
};

// The candidate's value in `frame` (frame index `seq`), or none when the payload does not hold its
// bits or the value is not finite.
std::optional<CandidateSample> sample_signal(const Signal& candidate, const Frame& frame,
                                             uint64_t seq);

// The discovery reply {key, count, sampled, bytes, bits, candidates} for the frames of `key` with
// `us` in [from, to]. Texts: "通道应在 1–256 之间", "CAN ID 0x{} 超出范围", "分析区间无效",
// "至少需要同一报文的三个有效样本".
Result<json::Value> discover_signals(const formats::Log& log, const Key& key, uint64_t from,
                                     uint64_t to);

}  // namespace kv::workspace
