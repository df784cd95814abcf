// The engine's one time step: one engine millisecond, which delivers the wire's frames, sends the
// due jobs (evaluating their formulas), steps the motor and collects events. Three callers drive
// it, each with its own frame sink: the virtual clock (a frame list), the plan runner (the run's
// evidence log) and the hardware step (the PCAN device).
#pragma once

#include <cstdint>
#include <vector>

#include "core/error.h"
#include "engine/engine.h"
#include "formats/log.h"
#include "records/frame.h"

namespace kv::engine {

class FrameSink {
 public:
  virtual ~FrameSink() = default;
  virtual Result<void> deliver(const Frame& frame) = 0;
  // Delivers a frame its caller is done with (it may be moved from) and answers the frame as it
  // stands now, valid until the next delivery, for the caller's last look at it.
  virtual Result<const Frame*> hand_over(Frame& frame) {
    KV_CHECK(deliver(frame));
    return &frame;
  }
};

// The virtual clock's sink: appends; never fails.
class FrameList final : public FrameSink {
 public:
  explicit FrameList(std::vector<Frame>& frames) : frames_(frames) {}
  Result<void> deliver(const Frame& frame) override {
    frames_.push_back(frame);
    return {};
  }
  Result<const Frame*> hand_over(Frame& frame) override {
    frames_.push_back(std::move(frame));
    return &frames_.back();
  }

 private:
  std::vector<Frame>& frames_;
};

// Most frames a run's evidence keeps.
inline constexpr size_t kEvidenceFrames = 100'000;

// The plan runner's sink: "用例超过 10 万帧" once the log holds kEvidenceFrames frames; a received
// frame inside one of the log's range marks is dropped (a simulated capture gap); every other
// frame joins the log.
class EvidenceSink final : public FrameSink {
 public:
  explicit EvidenceSink(formats::Log& log) : log_(log) {}
  Result<void> deliver(const Frame& frame) override;

 private:
  formats::Log& log_;
};

// Runs engine millisecond `t`: nothing while paused; `now` = t; outside the virtual and hardware
// modes nothing more. With a wire: an idle millisecond (no busy wire, no motor, no active job)
// ends before the wire step; the wire's deliveries up to t go to the sink and settle their jobs.
// Then the due jobs send (`nodes_only`: only simulated nodes' jobs), the motor steps, and either
// the wire starts what can start at t or, without a wire, a scene's nodes may answer in the same
// millisecond. Errors end the caller's step: "时序仿真仅可用于虚拟通道", "时序任务已丢失", the
// sink's errors (all jobs stop), the motor's encoding errors. A formula error is no error: it is
// kept in `formula_error`, reported as an event, and stops the scene.
Result<void> advance(Engine& engine, uint64_t t, bool nodes_only, FrameSink& sink,
                     std::vector<Mark>& events);

}  // namespace kv::engine
