#include "bench/bench.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <limits>

#include "bench/scripting.h"
#include "formats/log.h"
#include "records/bench_report_forms.h"
#include "records/bench_request_forms.h"
#include "records/frame_check.h"
#include "records/frame_forms.h"

namespace kv::bench {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

constexpr auto kBusyRest = milliseconds(1);
constexpr auto kIdleRest = milliseconds(50);
// How far beyond one park a deadline may lie and still be waited for precisely.
constexpr auto kNearMargin = microseconds(350);
// The least time a fine sleep leaves before the deadline.
constexpr auto kSpinLead = microseconds(65);

constexpr size_t kStatusFrames = 30;
constexpr size_t kStatusEvents = 20;

// Differences of bench times that may arrive out of order never wrap.
uint64_t since(uint64_t now, uint64_t then) { return now > then ? now - then : 0; }

void poll_statistics(BenchChannel& ch, uint64_t now) {
  if (ch.last_poll_us)
    ch.max_poll_gap_us = std::max(ch.max_poll_gap_us, since(now, *ch.last_poll_us));
  ch.last_poll_us = now;
  const uint64_t window = since(now, ch.rate_window_us);
  if (window > kRateWindowUs - 1) {
    ch.rx_fps = (ch.received - ch.rate_rx_base) * 1'000'000 / window;
    ch.tx_fps = (ch.sent - ch.rate_tx_base) * 1'000'000 / window;
    ch.rate_rx_base = ch.received;
    ch.rate_tx_base = ch.sent;
    ch.rate_window_us = now;
  }
}

// Steps 4 to 9 of the read loop for one received frame (n counts from 1).
Result<void> offer_received(BenchState& b, Frame& frame, size_t n) {
  KV_CHECK(check_frame(frame));
  KV_CHECK(answer_nodes(b, frame));
  KV_CHECK(run_script_event(b, "frame", frame.us, &frame));
  if (b.transaction) {
    if (auto r = diagnostics::receive_transaction(*b.transaction, frame); !r)
      diagnostics::fail_transaction(*b.transaction, r.error().joined(": "));
  }
  KV_CHECK(capture_bench_frame(b, frame, true));
  if (b.live_test && b.live_test->running()) KV_CHECK(step_bench_test(b));
  const bool diag_running = b.transaction && b.transaction->state == diagnostics::State::Running;
  if (diag_running || n % kJobStep == 0) KV_CHECK(step_bench_jobs(b));
  return {};
}

Result<void> read_channels(BenchState& b) {
  const uint64_t t0 = bench_us(b);
  for (size_t visited = 0; visited < b.order.size(); ++visited) {
    if (b.channels.empty()) return {};  // a failed send inside disconnected the bench
    if (b.cursor >= b.order.size()) b.cursor = 0;
    const uint16_t number = b.order[b.cursor];
    b.cursor = (b.cursor + 1) % b.order.size();
    auto it = b.channels.find(number);
    if (it == b.channels.end()) continue;
    poll_statistics(it->second, bench_us(b));
    for (size_t n = 1; n <= kBatch; ++n) {
      it = b.channels.find(number);
      if (it == b.channels.end()) return {};
      BenchChannel& ch = it->second;
      const uint64_t now = bench_us(b);
      std::optional<Frame> got = KV_TRY(ch.device->receive(now));
      if (!got) break;
      ++ch.received;
      if (n == kBatch) {
        ++ch.full_batches;
        b.more_work = true;
      }
      got->key.channel = number;
      got->us = now;
      got->dir = Dir::Rx;
      KV_CHECK(offer_received(b, *got, n));
      if (since(bench_us(b), t0) > kReadSliceUs) {
        b.more_work = true;
        break;
      }
    }
    if (since(bench_us(b), t0) > kReadSliceUs) {
      b.more_work = true;
      return {};
    }
  }
  return {};
}

Result<void> send_pending(BenchState& b) {
  for (size_t i = 0; i < kBatch && !b.channels.empty(); ++i) {
    auto first = b.pending.begin();
    if (first == b.pending.end() || first->first.due_us > bench_us(b)) return {};
    Frame f = std::move(first->second);
    b.pending.erase(first);
    KV_TRY(bench_send_frame(b, f));
    KV_CHECK(step_bench_jobs(b));
  }
  return {};
}

void append_capture(CaptureStore& c, const Frame& frame) {
  if (c.kept() >= kCaptureWindow) {
    ++c.dropped;
    if (c.dropped % kChunk == 0 && !c.chunks.empty()) c.chunks.pop_front();
  }
  if (c.current.capacity() < kChunk) c.current.reserve(kChunk);
  c.current.push_back(frame);
  if (c.current.size() >= kChunk) {
    c.chunks.push_back(std::make_shared<const std::vector<Frame>>(std::move(c.current)));
    c.current = std::vector<Frame>();
    c.current.reserve(kChunk);
  }
}

// The newest `n` kept frames, newest first.
json::Value newest_frames(const CaptureStore& c, size_t n) {
  json::Array out;
  const size_t skip = static_cast<size_t>(c.dropped % kChunk);
  for (auto it = c.current.rbegin(); it != c.current.rend() && out.size() < n; ++it)
    out.push_back(write_frame_json(*it));
  for (size_t ci = c.chunks.size(); ci-- > 0 && out.size() < n;) {
    const std::vector<Frame>& chunk = *c.chunks[ci];
    const size_t first = ci == 0 ? skip : 0;
    for (size_t k = chunk.size(); k-- > first && out.size() < n;)
      out.push_back(write_frame_json(chunk[k]));
  }
  return out;
}

json::Value live_test_json(const LiveTest& test) {
  const live_test::Report& t = test.report;
  json::Array rows;
  for (const live_test::Row& r : t.rows) rows.push_back(write_row_json(r));
  return json::Object{{"evidence", json::Value(uint64_t{t.frames.size()})},
                      {"name", json::Value(t.plan.name)},
                      {"rows", json::Value(std::move(rows))},
                      {"status", json::Value(t.status)}};
}

json::Value replay_json(const replay::ReplayPlan& plan) {
  json::Value v = write_cycle_stats_json(replay::cycle_stats(plan));
  v["p95_error_us"] = json::Value(percentile_95(plan.error_samples.ordered()));
  return v;
}

}  // namespace

// ---- the state ----

BenchState new_bench(std::shared_ptr<const Clock> clock, engine::RecordOpener open_record) {
  if (!clock) clock = engine::steady_clock();
  BenchState b;
  b.recorder = engine::Recorder(engine::RecorderSetup{open_record, clock});
  b.open_record = std::move(open_record);
  b.start = clock->now();
  b.clock = std::move(clock);
  return b;
}

BenchState renew_bench(const BenchState& old) {
  BenchState b = new_bench(old.clock, old.open_record);
  b.parker = old.parker;
  b.generation = old.generation + 1;
  return b;
}

bool bench_has_channel(const BenchState& b) { return !b.channels.empty(); }

uint64_t bench_us(const BenchState& b) { return engine::whole_us(b.clock->now() - b.start); }

Instant bench_instant(const BenchState& b, uint64_t us) {
  const auto room = std::chrono::duration_cast<microseconds>(Instant::max() - b.start).count();
  if (room <= 0 || us >= static_cast<uint64_t>(room)) return Instant::max();
  return b.start + std::chrono::duration_cast<engine::Duration>(microseconds(us));
}

void log_bench_event(BenchState& b, std::string_view text) {
  const Mark m = formats::new_mark(text, bench_us(b));
  (void)engine::enqueue_record(b.recorder, m);  // the ring keeps it whatever the recording says
  if (b.events.size() >= kEventRing) b.events.pop_front();
  b.events.push_back(m);
}

void enqueue_pending(BenchState& b, uint64_t due_us, Frame frame) {
  b.pending.emplace(PendingKey{due_us, b.pending_seq++}, std::move(frame));
}

// ---- the tick ----

Result<void> tick_bench(BenchState& b) {
  if (b.channels.empty()) return {};
  b.more_work = false;
  b.job_budget = kBatch;
  KV_CHECK(step_bench_test(b));
  KV_CHECK(step_bench_jobs(b));
  KV_CHECK(read_channels(b));
  if (b.channels.empty()) return {};
  KV_CHECK(step_bench_jobs(b));
  const uint64_t now = bench_us(b);
  KV_CHECK(queue_periodic_nodes(b, now));
  if (b.script && now >= b.script_next_us) {
    b.script_next_us = add_us(now, b.script_interval_us);
    KV_CHECK(run_script_event(b, "tick", now, nullptr));
  }
  return send_pending(b);
}

std::optional<Instant> next_bench_deadline(const BenchState& b) {
  if (b.channels.empty()) return std::nullopt;
  if (b.more_work) return b.clock->now();
  std::optional<uint64_t> due;
  auto consider = [&](std::optional<uint64_t> t) {
    if (t && (!due || *t < *due)) due = t;
  };
  if (b.replay) consider(replay::next_due_us(*b.replay));
  if (b.transaction && b.transaction->state == diagnostics::State::Running)
    consider(diagnostics::next_due(*b.transaction));
  if (!b.pending.empty()) consider(b.pending.begin()->first.due_us);
  if (b.script) consider(b.script_next_us);
  for (const NodeEntry& n : b.nodes)
    if (!n.rule.trigger) consider(n.next_due_us);
  if (!due) return std::nullopt;
  return bench_instant(b, *due);
}

void stop_bench_jobs(BenchState& b, std::string_view reason) {
  ++b.generation;
  b.pending.clear();
  b.nodes.clear();
  b.script.reset();
  if (b.replay) replay::stop_replay(*b.replay, reason);
  if (b.transaction) diagnostics::fail_transaction(*b.transaction, reason);
  if (b.live_test)
    live_test::set_live_status(*b.live_test, bench_us(b), live_test::kCancelled,
                               std::string(reason));
  for (auto& [number, ch] : b.channels) {
    if (ch.config.silent || !ch.device) continue;
    if (auto r = ch.device->clear(); !r) b.last_error = r.error().joined(": ");
  }
  log_bench_event(b, std::string(reason) + " · 应用调度已停止；已交给控制器的报文无法保证撤回");
}

void release_bench(BenchState& b) {
  b.channels.clear();
  engine::stop_recording(b.recorder);
}

void disconnect_bench(BenchState& b, std::string_view error) {
  if (b.live_test)
    live_test::set_live_status(*b.live_test, bench_us(b), live_test::kInsufficient,
                               std::string(error));
  stop_bench_jobs(b, "台架断开");
  release_bench(b);
  b.last_error = std::string(error);
  log_bench_event(b, "台架中断 · " + std::string(error));
}

Result<void> check_bench_idle(const BenchState& b) {
  if (b.transaction && b.transaction->state == diagnostics::State::Running)
    return fail("请先结束诊断事务");
  if ((b.replay && b.replay->active) || (b.live_test && b.live_test->running()))
    return fail("请先结束回灌或测试");
  return {};
}

Result<void> check_bench_send(const BenchState& b, const Frame& frame) {
  KV_CHECK(check_frame(frame));
  if (frame.error || (frame.brs && !frame.fd)) return fail("不能发送错误帧或无效 BRS");
  const auto it = b.channels.find(frame.key.channel);
  if (it == b.channels.end()) return fail("目标通道未连接");
  const devices::Config& c = it->second.config;
  if (c.silent) return fail("监听通道禁止发送");
  if (frame.fd && !c.fd) return fail("目标通道未启用 CAN FD");
  // Refusing what the adapter cannot carry here keeps the session.
  const std::optional<devices::Capabilities> can = devices::driver_capabilities(c.driver);
  if (frame.remote() && can && !can->remote) return fail("目标端口不支持该帧");
  return {};
}

Result<void> check_session(const BenchState& b, std::optional<uint64_t> generation) {
  if (b.channels.empty() || generation != b.generation) return fail(std::string(kSessionChanged));
  return {};
}

Result<Frame> bench_send_frame(BenchState& b, const Frame& frame) {
  KV_CHECK(check_bench_send(b, frame));
  BenchChannel& ch = b.channels.find(frame.key.channel)->second;
  Frame out = frame;
  out.dir = Dir::Tx;
  if (auto r = ch.device->send(out); !r) {
    disconnect_bench(b, r.error().joined(": "));
    return std::unexpected(r.error());
  }
  ++ch.sent;
  out.us = bench_us(b);
  out.set_original(out.us);
  if (auto r = capture_bench_frame(b, out, false); !r) {
    disconnect_bench(b, r.error().joined(": "));
    return std::unexpected(r.error());
  }
  return out;
}

Result<void> capture_bench_frame(BenchState& b, const Frame& frame, bool received) {
  if (b.recorder.recording()) KV_CHECK(engine::enqueue_record(b.recorder, frame));
  if (received && b.live_test) live_test::note_received(*b.live_test, frame);
  append_capture(b.capture, frame);
  return {};
}

Result<void> step_bench_test(BenchState& b) {
  for (size_t i = 0; i < kBatch; ++i) {
    if (!b.live_test) return {};
    std::optional<Frame> f = live_test::tick_live_test(*b.live_test, bench_us(b));
    if (!f) return {};
    Frame sent = KV_TRY(bench_send_frame(b, *f));
    if (!b.live_test) return {};
    KV_CHECK(live_test::note_sent(*b.live_test, std::move(sent)));
  }
  return {};
}

Result<void> step_bench_jobs(BenchState& b) {
  const size_t n = std::min(b.job_budget, kJobStep);
  for (size_t i = 0; i < n; ++i) {
    if (b.channels.empty()) return {};
    const uint64_t now = bench_us(b);
    if (b.transaction) {
      if (std::optional<Frame> f = diagnostics::poll_transaction(*b.transaction, now)) {
        const Frame sent = KV_TRY(bench_send_frame(b, *f));
        if (b.transaction) diagnostics::record_sent(*b.transaction, sent);
        --b.job_budget;
        continue;
      }
    }
    if (!b.replay) return {};
    std::optional<Frame> f = replay::next_replay_frame(*b.replay, now);
    if (!f) return {};
    const Frame sent = KV_TRY(bench_send_frame(b, *f));
    if (b.replay) replay::replay_submit_time(*b.replay, sent.us);
    --b.job_budget;
  }
  return {};
}

bool is_bench_recording_path(const BenchState& b, std::string_view path) {
  return engine::records_to(b.recorder, path);
}

BenchCapture take_bench_capture(const BenchState& b) {
  return BenchCapture{b.capture.chunks, b.capture.current, b.capture.dropped,
                      std::vector<Mark>(b.events.begin(), b.events.end())};
}

json::Value bench_channels_json(const BenchState& b) {
  json::Array out;
  for (const auto& [number, ch] : b.channels) {
    out.push_back(json::Object{{"config", write_device_config_json(ch.config)},
                               {"full_batches", json::Value(ch.full_batches)},
                               {"max_poll_gap_us", json::Value(ch.max_poll_gap_us)},
                               {"received", json::Value(ch.received)},
                               {"rx_fps", json::Value(ch.rx_fps)},
                               {"sent", json::Value(ch.sent)},
                               {"tx_fps", json::Value(ch.tx_fps)}});
  }
  return out;
}

json::Value bench_status_json(const BenchState& b) {
  json::Array events;
  for (auto it = b.events.rbegin(); it != b.events.rend() && events.size() < kStatusEvents; ++it)
    events.push_back(write_mark_json(*it));
  return json::Object{
      {"channels", bench_channels_json(b)},
      {"connected", json::Value(!b.channels.empty())},
      {"count", json::Value(uint64_t{b.capture.kept()})},
      {"diagnostic_active",
       json::Value(b.transaction && b.transaction->state == diagnostics::State::Running)},
      {"dropped", json::Value(b.capture.dropped)},
      {"error", json::Value(b.last_error)},
      {"events", json::Value(std::move(events))},
      {"frames", newest_frames(b.capture, kStatusFrames)},
      {"generation", json::Value(b.generation)},
      {"nodes", json::Value(uint64_t{b.nodes.size()})},
      {"queued", json::Value(uint64_t{b.pending.size()})},
      {"record", engine::recording_status(b.recorder)},
      {"replay", b.replay ? replay_json(*b.replay) : json::Value()},
      {"script", b.script ? json::Value(script_runs(*b.script)) : json::Value()},
      {"test", b.live_test ? live_test_json(*b.live_test) : json::Value()},
  };
}

uint64_t percentile_95(std::vector<uint64_t> values) {
  if (values.empty()) return 0;
  const size_t n = values.size();
  size_t k = 95 * n / 100;
  if ((95 * n) % 100 == 0) --k;
  std::nth_element(values.begin(), values.begin() + static_cast<ptrdiff_t>(k), values.end());
  return values[k];
}

Result<void> start_replay(BenchState& b, replay::ReplayPlan plan,
                          std::optional<uint64_t> generation) {
  KV_CHECK(check_session(b, generation));
  KV_CHECK(check_bench_idle(b));
  for (const auto& [number, fd] : plan.target_channels) {
    const auto it = b.channels.find(number);
    if (it == b.channels.end()) return fail("回灌目标通道未连接");
    if (it->second.config.silent || (fd && !it->second.config.fd))
      return fail("CAN " + std::to_string(number) + " 为监听模式或未启用 FD");
  }
  const uint64_t now = bench_us(b);
  uint64_t end = 0;
  if (__builtin_add_overflow(now, plan.duration_us, &end)) return fail("序列时间溢出");
  plan.base_us = now;
  b.replay = std::move(plan);
  return {};
}

// ---- the thread ----

void tick_or_disconnect(BenchState& b) {
  Result<void> r;
  try {
    r = tick_bench(b);
  } catch (const std::exception& e) {
    r = fail(Error::internal(std::string("bench tick: ") + e.what()));
  } catch (...) {
    r = fail(Error::internal("bench tick: unknown exception"));
  }
  // A send that failed inside the tick has disconnected the bench already.
  if (r || !bench_has_channel(b)) return;
  if (r.error().is_internal()) log_internal("bench thread", r.error());
  disconnect_bench(b, r.error().is_internal() ? internal_text(r.error()) : r.error().joined(": "));
}

void wait_until(const Clock& clock, std::optional<Instant> deadline, bool busy, Parker* parker) {
  const engine::Duration rest = busy ? engine::Duration(kBusyRest) : engine::Duration(kIdleRest);
  auto park = [&] {
    if (parker) clock.rest(rest, *parker);
    else clock.sleep(rest);
  };
  if (!deadline) {
    park();
    return;
  }
  const Instant now = clock.now();
  engine::Duration left = *deadline > now ? *deadline - now : engine::Duration::zero();
  if (left > rest + kNearMargin) {
    park();
    return;
  }
  auto remaining = [&] {
    const Instant t = clock.now();
    return *deadline > t ? *deadline - t : engine::Duration::zero();
  };
  // On a moving clock the wait ends at the deadline; a clock that stands still (tests, the request
  // driver) must not hold the thread longer than one rest, so that the loop still sees its stop
  // flag. The watchdog counts only real time in which the clock has not moved: a descheduled thread
  // on a busy machine must not cut short a wait whose clock is advancing.
  const auto allowance = rest + kNearMargin;
  Instant seen = now;
  auto watchdog = std::chrono::steady_clock::now() + allowance;
  auto in_time = [&] {
    const Instant t = clock.now();
    const auto real = std::chrono::steady_clock::now();
    if (t != seen) {
      seen = t;
      watchdog = real + allowance;
      return true;
    }
    return real < watchdog;
  };
  // A stop cuts the fine wait short as well: the thread must see it within one short sleep.
  auto going_on = [&] { return !(parker && parker->stop_requested()) && in_time(); };
  while (left > kSpinLead && going_on()) {
    const engine::Duration lead = std::max<engine::Duration>(left / 4, kSpinLead);
    clock.sleep(std::min(left - lead, rest));
    left = remaining();
  }
  while (clock.now() < *deadline && going_on()) clock.spin();
}

void bench_loop(const StopFlag& stop, const std::shared_ptr<Guarded<BenchState>>& bench) {
  for (;;) {
    const bool stopping = stop->stop_requested();
    std::optional<Instant> deadline;
    bool busy = false;
    std::shared_ptr<const Clock> clock;
    std::shared_ptr<Parker> parker;
    {
      auto b = bench->lock();
      if (stopping) {
        stop_bench_jobs(*b, "台架断开");
        release_bench(*b);
        return;
      }
      tick_or_disconnect(*b);
      deadline = next_bench_deadline(*b);
      busy = bench_has_channel(*b);
      clock = b->clock;
      parker = b->parker;
    }
    wait_until(*clock, deadline, busy, parker.get());
  }
}

Result<Worker<BenchState>> start_bench(BenchState initial) {
  StopFlag stop = initial.parker;
  return start_worker(std::move(initial), bench_loop, std::move(stop));
}

}  // namespace kv::bench
