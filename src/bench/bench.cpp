#include "bench/bench.h"

#include <algorithm>
#include <chrono>

#include "formats/asc.h"

namespace kv::bench {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

constexpr auto kBusyRest = milliseconds(1);
constexpr auto kIdleRest = milliseconds(50);
// How far beyond one coarse sleep a deadline may lie and still be waited for precisely.
constexpr auto kNearMargin = microseconds(350);
// The least time a fine sleep leaves before the deadline.
constexpr auto kSpinLead = microseconds(65);

}  // namespace

BenchState new_bench(std::shared_ptr<const Clock> clock, engine::RecordOpener open_record) {
  if (!clock) clock = engine::steady_clock();
  BenchState b;
  b.recorder = engine::Recorder(engine::RecorderSetup{std::move(open_record), clock});
  b.time_base = clock->now();
  b.clock = std::move(clock);
  return b;
}

bool bench_has_channel(const BenchState& b) { return !b.channels.empty(); }

uint64_t bench_us(const BenchState& b) { return engine::whole_us(b.clock->now() - b.time_base); }

void log_bench_event(BenchState& b, std::string_view text) {
  const Mark m = formats::new_mark(text, bench_us(b));
  (void)engine::enqueue_record(b.recorder, m);  // the ring keeps it whatever the recording says
  if (b.events.size() >= kEventRing) b.events.pop_front();
  b.events.push_back(m);
}

Result<void> tick_bench(BenchState&) { return {}; }

std::optional<Instant> next_bench_deadline(const BenchState&) { return std::nullopt; }

void stop_bench_jobs(BenchState& b, std::string_view reason) { log_bench_event(b, reason); }

void release_bench(BenchState& b) {
  b.channels.clear();
  engine::stop_recording(b.recorder);
}

void disconnect_bench(BenchState& b, std::string_view /*error*/) {
  stop_bench_jobs(b, "台架断开");
  release_bench(b);
}

bool is_bench_recording_path(const BenchState& b, std::string_view path) {
  return engine::records_to(b.recorder, path);
}

void wait_until(const Clock& clock, std::optional<Instant> deadline, bool busy) {
  const engine::Duration rest = busy ? engine::Duration(kBusyRest) : engine::Duration(kIdleRest);
  if (!deadline) {
    clock.sleep(rest);
    return;
  }
  auto remaining = [&] { return std::max(engine::Duration::zero(), *deadline - clock.now()); };
  engine::Duration left = remaining();
  if (left > rest + kNearMargin) {
    clock.sleep(rest);
    return;
  }
  while (left > kSpinLead) {
    const engine::Duration lead = std::max<engine::Duration>(left / 4, kSpinLead);
    clock.sleep(std::min(left - lead, rest));
    left = remaining();
  }
  while (clock.now() < *deadline) clock.spin();
}

void bench_loop(const StopFlag& stop, const std::shared_ptr<Guarded<BenchState>>& bench) {
  for (;;) {
    const bool stopping = stop->load();
    std::optional<Instant> deadline;
    bool busy = false;
    std::shared_ptr<const Clock> clock;
    {
      auto b = bench->lock();
      if (stopping) {
        stop_bench_jobs(*b, "台架断开");
        release_bench(*b);
        return;
      }
      if (auto r = tick_bench(*b); !r) disconnect_bench(*b, r.error().joined(": "));
      deadline = next_bench_deadline(*b);
      busy = bench_has_channel(*b);
      clock = b->clock;
    }
    wait_until(*clock, deadline, busy);
  }
}

}  // namespace kv::bench
