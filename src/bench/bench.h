// The multi-channel bench as its worker thread sees it: the connected logical channels with their
// open devices, the bench's recorder, its time base and the ring of its last 4096 events, and the
// bench thread that ticks it between precise waits for its next deadline.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string_view>

#include "core/error.h"
#include "core/guarded.h"
#include "engine/clock.h"
#include "engine/recorder.h"
#include "records/frame.h"

namespace kv::devices {
class Device;
}

namespace kv::bench {

using engine::Clock;
using engine::Instant;

// Events the ring keeps; the oldest goes first.
inline constexpr size_t kEventRing = 4096;

struct BenchState {
  // Connected logical channels, each with its open device; a non-empty map means the bench is
  // busy. Dropping a device closes it.
  std::map<uint16_t, std::shared_ptr<devices::Device>> channels;
  engine::Recorder recorder;
  std::shared_ptr<const Clock> clock;
  Instant time_base{};
  // Point marks, `us` since the time base, oldest first.
  std::deque<Mark> events;
};

// A bench without channels whose time base is now; the steady clock when none is given.
BenchState new_bench(std::shared_ptr<const Clock> clock = nullptr,
                     engine::RecordOpener open_record = {});

bool bench_has_channel(const BenchState& b);
// Microseconds since the bench's time base.
uint64_t bench_us(const BenchState& b);

// Appends an event to the ring (dropping the oldest of a full ring) and offers it to the bench's
// recording (a refusal there is ignored).
void log_bench_event(BenchState& b, std::string_view text);

// One pass of the bench's work; nothing is due yet.
Result<void> tick_bench(BenchState& b);
// The earliest instant at which the bench has work due; none while nothing is scheduled.
std::optional<Instant> next_bench_deadline(const BenchState& b);
// Stops every bench job and logs `reason`.
void stop_bench_jobs(BenchState& b, std::string_view reason);
// Drops every channel (closing its device) and stops the bench's recording.
void release_bench(BenchState& b);
// After a failed tick: stops the jobs ("台架断开"), drops the channels, stops the recording.
void disconnect_bench(BenchState& b, std::string_view error);
// The bench is recording to the file `path` names.
bool is_bench_recording_path(const BenchState& b, std::string_view path);

// Waits until `deadline`: coarse sleeps of at most 1 ms while busy (50 ms otherwise) when it is
// far, then fine sleeps leaving at least 65 µs, then a spin. Without a deadline one coarse sleep.
void wait_until(const Clock& clock, std::optional<Instant> deadline, bool busy);

// Until the stop flag is seen: lock, tick (a failure disconnects the bench), note the next
// deadline, unlock, wait. Its last acts stop the jobs ("台架断开"), drop the channels and stop the
// recording.
void bench_loop(const StopFlag& stop, const std::shared_ptr<Guarded<BenchState>>& bench);

}  // namespace kv::bench
