// The smallest state of the subsystems that the application state holds but that are not built
// yet: the connection runtime with its capture queue and the bench. Each
// carries exactly the fields the action table, its guards and the window events read, so routing,
// guards and locks work now; the engine and bench subsystems replace these types with their own.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/guarded.h"
#include "json/value.h"
#include "records/frame.h"

namespace kv::app {

// ---- Connection runtime ----

enum class Mode : uint8_t { Offline, Virtual, Monitor, Hardware };

// One entry of the capture queue: a frame or an event mark.
using Capture = std::variant<Frame, Mark>;

// The capture queue: filled by the capture thread and by runtime actions, drained by `status`.
// Several receiving handles may share it (a handle taken under the runtime lock stays usable after
// the lock is released).
class CaptureQueue {
 public:
  void push(Capture c);
  std::optional<Capture> try_pop();
  size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::deque<Capture> items_;
};

struct Runtime {
  Mode mode = Mode::Offline;
  uint16_t channel = 0;
  uint64_t generation = 0;
  std::shared_ptr<CaptureQueue> captures = std::make_shared<CaptureQueue>();
  std::optional<std::string> recording;  // the file the recorder writes, while it records
  size_t active_jobs = 0;
  uint64_t passes = 0;  // passes of the capture loop
};

Runtime new_runtime();
// Stops every job and raises the generation.
void all_stop(Runtime& rt);
// On a connected runtime: stops everything, queues "通道断开", goes offline, stops the recorder.
// Offline it does nothing.
void disconnect(Runtime& rt);
// True while the recorder writes `path` (compared after making both paths canonical).
bool is_recording_path(const Runtime& rt, std::string_view path);
// The capture thread: one short locked step per pass, never sleeping under the lock; once the
// stop flag is set it disconnects the runtime and ends.
void capture_loop(const StopFlag& stop, const std::shared_ptr<Guarded<Runtime>>& rt);

// ---- Bench ----

struct BenchState {
  std::vector<uint16_t> channels;        // connected bench channels
  std::optional<std::string> recording;  // the file the bench recorder writes
  size_t active_jobs = 0;
  std::string stop_reason;               // why the bench's jobs were last stopped
  uint64_t passes = 0;                   // passes of the bench loop
};

BenchState new_bench();
bool bench_has_channel(const BenchState& b);
void stop_bench_jobs(BenchState& b, std::string_view reason);
// Closes every channel's device and stops the bench recorder.
void release_bench(BenchState& b);
bool is_bench_recording_path(const BenchState& b, std::string_view path);
// The bench thread: one locked tick per pass; once stopped it stops the jobs ("台架断开"),
// releases every channel and stops the recorder.
void bench_loop(const StopFlag& stop, const std::shared_ptr<Guarded<BenchState>>& bench);

}  // namespace kv::app
