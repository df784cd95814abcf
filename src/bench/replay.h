// A replay of recorded traffic onto the bench: the plan built once from the chosen logs
// (filtered, remapped, re-timed and checked), and the two steps the bench thread drives it by:
// the frame due now, and the bookkeeping after a device accepted it (lateness, spacing error,
// the stop on a tolerance, the shift of the schedule when it falls behind).
//
// Every time is bench microseconds; nothing here reads a clock or takes a lock.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "formats/log.h"
#include "records/bench_request.h"
#include "records/frame.h"

namespace kv::replay {

inline constexpr size_t kMaxItems = 32;
inline constexpr size_t kMaxLoadedFrames = 1'000'000;
inline constexpr uint64_t kMaxTotal = 100'000'000;
inline constexpr size_t kErrorSamples = 2048;

// One item's frames after filtering, `us` relative to the start of a pass.
struct ReplayEntry {
  std::vector<Frame> frames;
  uint64_t span_us = 0;  // last frame's time + the gap
  uint32_t repeats = 1;
};

// The fixed-size ring of the newest spacing errors, oldest first.
class SampleRing {
 public:
  SampleRing() { values_.reserve(kErrorSamples); }
  void push(uint64_t v);
  // Oldest first.
  std::vector<uint64_t> ordered() const;
  size_t size() const { return values_.size(); }

 private:
  std::vector<uint64_t> values_;
  size_t head_ = 0;  // oldest, once full
};

struct ReplayPlan {
  Config config;  // as given; its items are not used once built
  std::vector<ReplayEntry> entries;
  std::map<uint16_t, bool> target_channels;  // channel -> at least one FD frame
  bool active = true;
  std::string error;
  uint64_t sent = 0;
  uint64_t total = 0;
  uint64_t item = 0;
  uint32_t repeat = 0;
  uint64_t frame_index = 0;
  uint32_t cycle = 0;
  uint64_t base_us = 0;
  uint64_t duration_us = 0;
  uint64_t tolerance_us = 0;
  uint64_t late_us = 0;
  uint64_t shifted_us = 0;
  uint64_t resyncs = 0;
  // (due less the shift at that moment, acceptance time) of the last accepted frame.
  std::optional<std::pair<uint64_t, uint64_t>> previous;
  SampleRing error_samples;
  uint64_t max_error_us = 0;
  double mean_error_us = 0;
};

// Gives the frames of item `index` (after any checks of its own); its error ends the build.
using ItemLoader = std::function<Result<std::vector<Frame>>(size_t index, const Item& item)>;

// The checks of the configuration, then per item its repeats, its frames from `load`, the filter,
// the re-timing and the frame checks; first failure wins.
Result<ReplayPlan> build_plan(const Config& config, const ItemLoader& load);
// The same over logs already in memory, one per item in item order.
Result<ReplayPlan> build_frame_replay(const Config& config, std::vector<formats::Log> logs);

// The due time of the current frame while active.
std::optional<uint64_t> next_due_us(const ReplayPlan& plan);
// The frame to send now (its `us` = due), or nothing; a frame later than a non-zero tolerance
// stops the plan instead.
std::optional<Frame> next_replay_frame(ReplayPlan& plan, uint64_t now);
// After the device accepted the current frame at `accepted`.
void replay_submit_time(ReplayPlan& plan, uint64_t accepted);
// An active plan stops with `text` as its error; a finished one stays as it is.
void stop_replay(ReplayPlan& plan, std::string_view text);
// A copy of the figures the status shows, with the samples oldest first.
Stats cycle_stats(const ReplayPlan& plan);

}  // namespace kv::replay
