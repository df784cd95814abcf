// The bit-stream probe: one frame sent on a private bit-by-bit wire with the probe's fault, clock
// and retransmission settings, run until it is delivered or given up, and an assertion checked
// against the recorded bits of one of its attempts. The wire is dropped at the end; nothing of
// the caller's engine is touched.
#pragma once

#include <cstdint>
#include <vector>

#include "core/error.h"
#include "engine/wire/control.h"
#include "records/frame.h"
#include "records/wire.h"

namespace kv::engine {

// The sender name of a probe frame.
inline constexpr const char* kProbeSender = "位流测试";
// Most wire steps and longest virtual time a probe runs.
inline constexpr unsigned kProbeSteps = 257;
inline constexpr uint64_t kProbeSpanUs = 30'000'000;

struct ProbeRun {
  Proof proof;
  std::vector<Frame> frames;  // one per attempt, in order: error frames, then the delivered one
};

// The next instant at which the probe's lane has something to do after a step at `t`: the
// earliest start of a pending frame (not before the bus is free) or the first delivery,
// whichever comes first, and no later than the end of the attempt on the bus. None when nothing
// can ever happen again (a sender in Bus-Off without recovery and nothing on the wire).
Result<std::optional<uint64_t>> probe_next_instant(const Lane& lane, uint64_t t,
                                                   const CheckedTiming& timing);

// Runs `probe` from `start_ms` (virtual milliseconds). An assertion that does not hold is a Proof
// with `passed` false; a failure is one text and no Proof: the assertion check, "需要逐位模式",
// the wire's checks, the payload and frame checks, "位流测试超过 30 秒" and "位流测试未完成".
Result<ProbeRun> run_probe(const Probe& probe, uint64_t start_ms);

}  // namespace kv::engine
