#include "engine/capture_thread.h"

namespace kv::engine {

Duration capture_pass(Runtime& rt) {
  if (auto r = runtime_step(rt); !r) {
    if (r.error().is_internal()) log_internal("capture step", r.error());
    disconnect_with_error(rt, r.error().joined(": "));
  }
  // The mode after the step: a step that ended the connection already rests as offline.
  if (rt.engine.mode == Mode::Offline) return kOfflineRest;
  return kConnectedRest;
}

void capture_loop(const StopFlag& stop, const std::shared_ptr<Guarded<Runtime>>& runtime) {
  for (;;) {
    const bool stopping = stop->stop_requested();
    Duration rest{};
    std::shared_ptr<const Clock> clock;
    {
      auto rt = runtime->lock();
      if (stopping) {
        disconnect(*rt);
        return;
      }
      rest = capture_pass(*rt);
      clock = rt->setup.clock;
    }
    clock->rest(rest, *stop);
  }
}

}  // namespace kv::engine
