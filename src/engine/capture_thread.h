// The capture thread: it drives the connection runtime, one locked step at a time, and rests
// between steps without the lock (1 ms while a channel is connected, 15 ms while offline).
#pragma once

#include <chrono>

#include "core/guarded.h"
#include "engine/runtime.h"

namespace kv::engine {

inline constexpr auto kConnectedRest = std::chrono::milliseconds(1);
inline constexpr auto kOfflineRest = std::chrono::milliseconds(15);

// One pass under the lock: the step, and on its failure the end of the connection with the
// error's messages joined by ": ". Returns how long the thread rests now.
Duration capture_pass(Runtime& rt);

// Until the stop is seen: lock, pass, unlock, rest on the stop (which ends the rest at once). Its
// last act disconnects the runtime.
void capture_loop(const StopFlag& stop, const std::shared_ptr<Guarded<Runtime>>& runtime);

}  // namespace kv::engine
