#include "sequence/context.h"

#include <chrono>
#include <utility>
#include <vector>

#include "engine/advance.h"

namespace kv::sequence {

PlanContext::PlanContext(Db copy, const RunControl& ctl)
    : engine(engine::connected_engine(Mode::Virtual, 1, true)), db(std::move(copy)), control(ctl) {}

void pace(const RunControl& control, uint64_t ms) {
  if (ms == 0 || ms % kPaceEveryMs != 0) return;
  control.store_time(ms);
  control.pause(std::chrono::milliseconds(1));
}

Result<void> plan_tick(PlanContext& ctx, uint64_t ms, bool deadline) {
  pace(ctx.control, ms);
  if (ctx.control.cancelled()) {
    ctx.cancelled = true;
    return fail(kCancelledText);
  }
  std::vector<Mark> marks;
  engine::EvidenceSink sink(ctx.evidence);
  KV_CHECK(engine::advance(ctx.engine, ms, deadline, sink, marks));
  for (Mark& m : marks) ctx.evidence.events.push_back(std::move(m));
  return {};
}

}  // namespace kv::sequence
