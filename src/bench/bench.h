// The multi-channel bench: 1 to 16 logical channels, each bound to one open device; its time
// base, its jobs (pending sends, responder nodes, the event script, the replay, the live test,
// the diagnostic transaction), its own ASC recorder, the window of the newest 200,000 frames it
// saw and the ring of its last 4096 events. The bench thread ticks it (sends what is due, reads
// every device, hands each frame to whoever waits for it) and parks until its next deadline.
//
// Every operation here runs with the bench mutex held by its caller. Bench time is microseconds
// of the bench's clock since `start`.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bench/devices.h"
#include "bench/nodes.h"
#include "bench/replay.h"
#include "core/error.h"
#include "core/guarded.h"
#include "engine/clock.h"
#include "engine/recorder.h"
#include "json/value.h"
#include "protocols/diagnostics/transaction.h"
#include "records/bench_report.h"
#include "records/db.h"
#include "records/frame.h"
#include "sequence/live_test.h"

namespace kv::bench {

using engine::Clock;
using engine::Instant;

inline constexpr size_t kEventRing = 4096;
inline constexpr size_t kCaptureWindow = 200'000;
inline constexpr size_t kChunk = 250;
// Frames per channel per tick, pending and live-test frames per pass, job frames per tick.
inline constexpr size_t kBatch = 32;
inline constexpr size_t kJobStep = 8;
// The pending queue refuses a node answer once it holds more than this many frames.
inline constexpr size_t kPendingLimit = 4096;
// A tick's read loop yields after this long.
inline constexpr uint64_t kReadSliceUs = 499;
inline constexpr uint64_t kRateWindowUs = 500'000;
inline constexpr uint64_t kDefaultScriptIntervalUs = 10'000;

inline constexpr std::string_view kSessionChanged = "设备会话已变化或已全停，请重新确认";
inline constexpr std::string_view kConnectedEvent =
    "台架已连接 · 所有通道使用主机单调时钟，非硬件同步";

struct ScriptState;

// The bench thread parks on it; a request wakes it, and it is the bench worker's stop.
using kv::Parker;

struct BenchChannel {
  devices::Config config;
  std::unique_ptr<devices::Device> device;
  uint64_t received = 0;
  uint64_t sent = 0;
  uint64_t full_batches = 0;
  uint64_t max_poll_gap_us = 0;
  std::optional<uint64_t> last_poll_us;
  uint64_t rate_window_us = 0;
  uint64_t rate_rx_base = 0;
  uint64_t rate_tx_base = 0;
  uint64_t rx_fps = 0;
  uint64_t tx_fps = 0;
};

using Chunk = std::shared_ptr<const std::vector<Frame>>;

// Frames in shared immutable chunks of 250: copying the store copies references.
struct CaptureStore {
  std::deque<Chunk> chunks;
  std::vector<Frame> current;
  uint64_t dropped = 0;

  size_t kept() const {
    return kChunk * chunks.size() + current.size() - static_cast<size_t>(dropped % kChunk);
  }
};

// A copy of the capture store and every event, taken under the bench lock.
struct BenchCapture {
  std::deque<Chunk> chunks;
  std::vector<Frame> current;
  uint64_t dropped = 0;
  std::vector<Mark> events;
};

struct PendingKey {
  uint64_t due_us;
  uint64_t seq;
  friend auto operator<=>(const PendingKey&, const PendingKey&) = default;
};

using live_test::LiveTest;

struct BenchState {
  std::map<uint16_t, BenchChannel> channels;
  std::vector<uint16_t> order;
  size_t cursor = 0;
  uint64_t generation = 0;
  std::shared_ptr<const Clock> clock;
  Instant start{};
  size_t job_budget = 0;
  bool more_work = false;
  std::map<PendingKey, Frame> pending;
  uint64_t pending_seq = 0;
  CaptureStore capture;
  std::deque<Mark> events;
  std::string last_error;
  std::vector<NodeEntry> nodes;
  Db node_db;
  std::shared_ptr<ScriptState> script;
  uint64_t script_next_us = 0;
  uint64_t script_interval_us = kDefaultScriptIntervalUs;
  uint64_t script_window_us = 0;
  uint32_t script_window_count = 0;
  std::optional<replay::ReplayPlan> replay;
  std::optional<LiveTest> live_test;
  std::optional<diagnostics::Transaction> transaction;
  engine::Recorder recorder;
  // Shared with the bench thread and every state that replaces this one at a connect; the
  // worker's stop as well (start_bench), so that halting the thread ends its park at once.
  std::shared_ptr<Parker> parker = std::make_shared<Parker>();
  engine::RecordOpener open_record;
};

// A bench without channels whose time base is now; the steady clock when none is given.
BenchState new_bench(std::shared_ptr<const Clock> clock = nullptr,
                     engine::RecordOpener open_record = {});
// The fresh state a connect installs: as new_bench on the same clock, parker and file opener,
// with the generation one above the old one.
BenchState renew_bench(const BenchState& old);

bool bench_has_channel(const BenchState& b);
// Microseconds since `start`.
uint64_t bench_us(const BenchState& b);
// Bench times saturate rather than wrap.
inline uint64_t add_us(uint64_t a, uint64_t b) {
  uint64_t r = 0;
  return __builtin_add_overflow(a, b, &r) ? UINT64_MAX : r;
}
// The instant `us` bench microseconds after `start`, saturating at the clock's end.
Instant bench_instant(const BenchState& b, uint64_t us);

void log_bench_event(BenchState& b, std::string_view text);
void enqueue_pending(BenchState& b, uint64_t due_us, Frame frame);

// One pass of the bench thread; an error ends the bench session (the caller disconnects).
Result<void> tick_bench(BenchState& b);
std::optional<Instant> next_bench_deadline(const BenchState& b);
// Stop-all: raises the generation, drops pending frames, nodes and script, stops the replay, the
// transaction and the live test, clears every non-silent device and logs the reason.
void stop_bench_jobs(BenchState& b, std::string_view reason);
// Drops every channel (closing its device) and stops the bench's recording.
void release_bench(BenchState& b);
// The fault disconnect.
void disconnect_bench(BenchState& b, std::string_view error);

Result<void> check_bench_idle(const BenchState& b);
Result<void> check_bench_send(const BenchState& b, const Frame& frame);
// The session check of the actions: a channel, and the request's generation is the bench's.
Result<void> check_session(const BenchState& b, std::optional<uint64_t> generation);
// The one send path; a device or capture failure disconnects the bench.
Result<Frame> bench_send_frame(BenchState& b, const Frame& frame);
Result<void> capture_bench_frame(BenchState& b, const Frame& frame, bool received);
Result<void> step_bench_test(BenchState& b);
// The transaction's frames first, else the replay's; at most min(job_budget, 8) per call.
Result<void> step_bench_jobs(BenchState& b);

bool is_bench_recording_path(const BenchState& b, std::string_view path);
BenchCapture take_bench_capture(const BenchState& b);
// The `channels` value of the status: one object per channel, ascending.
json::Value bench_channels_json(const BenchState& b);
// The status reply.
json::Value bench_status_json(const BenchState& b);
// Nearest-rank 95th percentile; 0 for none. Reorders the values.
uint64_t percentile_95(std::vector<uint64_t> values);

// Puts a built plan on the bench: session, idle check, target channels, end of the schedule.
Result<void> start_replay(BenchState& b, replay::ReplayPlan plan,
                          std::optional<uint64_t> generation);

// Waits until `deadline`: parked for 1 ms while connected (50 ms otherwise) when it is far or
// absent, else fine sleeps leaving at least 65 µs, then a spin. A stop requested on `parker` ends
// the park at once and the fine wait after its current sleep.
void wait_until(const Clock& clock, std::optional<Instant> deadline, bool busy,
                Parker* parker = nullptr);

// One pass of the thread's body: the tick, and on its failure (or a fault thrown inside it) the
// fault disconnect with the error's text (our own faults as an internal error).
void tick_or_disconnect(BenchState& b);

// Until the stop flag is seen: lock, tick (a failure, or a fault thrown inside, disconnects the
// bench), note the next deadline, unlock, wait. Its last acts stop the jobs ("台架断开"), drop
// the channels and stop the recording.
void bench_loop(const StopFlag& stop, const std::shared_ptr<Guarded<BenchState>>& bench);

// The bench thread over `initial`, whose parker is the worker's stop.
Result<Worker<BenchState>> start_bench(BenchState initial);

}  // namespace kv::bench
