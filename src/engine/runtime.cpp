#include "engine/runtime.h"

#include <fmt/format.h>

#include <cmath>

#include "engine/advance.h"
#include "engine/jobs.h"
#include "engine/physical.h"
#include "formats/log.h"
#include "records/engine_status_forms.h"

namespace kv::engine {
namespace {

RecorderSetup recorder_setup(const RuntimeSetup& s) {
  return RecorderSetup{s.open_record, s.clock, kRecordCapacity};
}

uint64_t engine_us(const Runtime& rt) { return ms_to_us(rt.engine.now); }

void push_event(Runtime& rt, std::string text) {
  push_capture(rt, formats::new_mark(text, engine_us(rt)));
}

// The simulated monitor's status frame of the 10 ms slot at `m`.
Frame monitor_frame(uint64_t m) {
  Frame f;
  f.key = Key{1, 0x181, false};
  f.us = ms_to_us(m);
  f.set_original(f.us);
  f.dir = Dir::Rx;
  f.data = Payload{0xB8, 0x0B, 0x2A, 0x00, 0x00, 0x00, 0x00, 0x00};
  f.source = SharedText("模拟监听");
  return f;
}

void count_pushed(Runtime& rt, const Frame& f) {
  if (f.dir == Dir::Rx || f.error) ++rt.received;
  else ++rt.submitted;
}

// The capture queue's side of a push, under its lock: the overflow event first when a run of
// refusals is to be reported, then the item; a refusal is counted and opens a run.
template <class Offer> void queue_capture(Runtime& rt, Offer& offer, Capture&& item) {
  if (rt.overflow && offer(formats::new_mark("采集队列溢出", rt.overflow_us))) rt.overflow = false;
  const bool frame = std::holds_alternative<Frame>(item);
  if (offer(std::move(item))) return;
  ++rt.lost;
  if (frame) ++rt.dropped;
  if (!rt.overflow) {
    rt.overflow = true;
    rt.overflow_us = engine_us(rt);
  }
}

constexpr std::string_view kRecorderRefused = "记录队列已满或记录线程已停止";

// Many items in order, each queue's offers under one lock.
void push_captures(Runtime& rt, std::vector<Frame>& frames, std::vector<Mark>& events) {
  for (const Frame& f : frames) count_pushed(rt, f);
  if (rt.recorder.queue) {
    uint64_t refused = 0;
    rt.recorder.queue->try_send_many([&](auto offer) {
      for (const Frame& f : frames) refused += !offer(Capture(f));
      for (const Mark& m : events) refused += !offer(Capture(m));
    });
    for (uint64_t i = 0; i < refused; ++i) record_message(*rt.recorder.status, kRecorderRefused);
  }
  rt.capture_tx.try_send_many([&](auto offer) {
    for (Frame& f : frames) queue_capture(rt, offer, Capture(std::move(f)));
    for (Mark& m : events) queue_capture(rt, offer, Capture(std::move(m)));
  });
}

}  // namespace

Runtime new_runtime(RuntimeSetup setup) {
  if (!setup.clock) setup.clock = steady_clock();
  Runtime rt;
  auto [tx, rx] = bounded_channel<Capture>(setup.capture_capacity);
  rt.capture_tx = std::move(tx);
  rt.capture_rx = std::move(rx);
  rt.recorder = Recorder(recorder_setup(setup));
  rt.clock_base = rt.last_step = setup.clock->now();
  rt.setup = std::move(setup);
  return rt;
}

void reset_runtime(Runtime& rt) {
  if (rt.engine.mode != Mode::Offline || !rt.pcan) return;
  const uint64_t generation = rt.generation;
  RuntimeSetup setup = rt.setup;
  rt = new_runtime(std::move(setup));
  rt.generation = generation + 1;
}

Result<void> connect(Runtime& rt, const Port& port) {
  if (rt.engine.mode != Mode::Offline) return fail("请先断开当前通道");
  if (static_cast<uint16_t>(port.channel - 1) >= 256) return fail("通道无效");
  if (port.mode == Mode::Offline) return fail("请选择连接方式");
  if (port.port != 0) {
    KV_CHECK(open_physical(rt, port));
  } else {
    if (port.channel != 1 || port.mode == Mode::Hardware)
      return fail("请使用虚拟总线入口，通道在各任务中指定");
    rt.pcan.reset();
  }
  rt.device_clock = DeviceClock{};
  if (port.port != 0 && port.device_clock) rt.device_clock.state = DeviceClock::State::Waiting;
  rt.engine = connected_engine(port.mode, port.channel, port.fd);
  ++rt.generation;
  rt.clock_base = rt.last_step = rt.clock().now();
  rt.overflow = false;
  rt.overflow_us = 0;
  rt.fraction_us = 0;
  rt.lost = rt.dropped = rt.interruptions = rt.received = rt.submitted = 0;
  rt.unknown = false;
  rt.recorder = Recorder(recorder_setup(rt.setup));
  rt.error.clear();
  if (port.port != 0) push_connect_event(rt, port);
  return {};
}

void disconnect(Runtime& rt) {
  if (rt.engine.mode == Mode::Offline) return;
  all_stop(rt);
  push_event(rt, "通道断开");
  if (rt.engine.mode != Mode::Hardware) rt.engine = connected_engine(Mode::Offline, 1, false);
  rt.engine.mode = Mode::Offline;
  rt.session.reset();
  stop_recording(rt.recorder);
}

void disconnect_with_error(Runtime& rt, std::string_view text) {
  ++rt.interruptions;
  rt.error = std::string(text);
  ++rt.lost;
  if (rt.engine.mode == Mode::Hardware) {
    if (rt.pcan && rt.submitted > rt.pcan->channel.echoed) rt.unknown = true;
    for (Job& j : rt.engine.jobs)
      if (j.active) j.last_error = std::string(text);
  }
  push_event(rt, fmt::format("采集中断 · {}", text));
  disconnect(rt);
}

void all_stop(Runtime& rt) {
  ++rt.generation;
  stop_jobs(rt.engine, "all", "");
  clear_device_queues(rt);
}

Result<void> start_clock(Runtime& rt, bool paused) {
  if (rt.engine.mode != Mode::Virtual) return fail("仅支持虚拟时钟");
  rt.last_step = rt.clock().now();
  rt.fraction_us = 0;
  rt.engine.paused = false;
  Result<void> r = advance_ms(rt, 1, true);
  rt.engine.paused = paused && holds_pause(rt.engine);
  return r;
}

Result<void> step_clock(Runtime& rt, uint64_t ticks) {
  if (ticks < 1 || ticks > 100 || rt.engine.mode != Mode::Virtual || !rt.engine.paused)
    return fail("请在暂停的虚拟总线上推进 1–100 ms");
  rt.engine.paused = false;
  Result<void> r = advance_ms(rt, ticks, false);
  rt.engine.paused = holds_pause(rt.engine);
  return r;
}

Result<void> advance_ms(Runtime& rt, uint64_t count, bool current) {
  rt.step_frames.clear();
  rt.step_events.clear();
  FrameList sink(rt.step_frames);
  Result<void> r;
  for (uint64_t i = 0; i < count && r; ++i) {
    const uint64_t now = rt.engine.now;
    const uint64_t t = current ? now : (now == UINT64_MAX ? now : now + 1);
    r = advance(rt.engine, t, false, sink, rt.step_events);
  }
  // Frames delivered before a failure happened (their jobs counted them): they are kept.
  push_captures(rt, rt.step_frames, rt.step_events);
  rt.step_frames.clear();
  rt.step_events.clear();
  return r;
}

Result<void> set_clock(Runtime& rt, double rate, bool paused) {
  if (rt.engine.mode != Mode::Virtual) return fail("只能调整虚拟时钟");
  if (!(rate >= 0.1 && rate <= 10)) return fail("倍速超出范围");
  rt.engine.rate = rate;
  rt.engine.paused = paused;
  return {};
}

Result<void> set_recording(Runtime& rt, const std::optional<std::string>& path) {
  if (!path) {
    stop_recording(rt.recorder);
    return {};
  }
  if (rt.engine.mode == Mode::Offline) return fail("没有连接通道");
  return start_recording(rt.recorder, *path);
}

void push_capture(Runtime& rt, Capture item) {
  if (const Frame* f = std::get_if<Frame>(&item)) count_pushed(rt, *f);
  if (rt.recorder.queue && !rt.recorder.queue->try_send(item))
    record_message(*rt.recorder.status, kRecorderRefused);
  rt.capture_tx.try_send_many([&](auto offer) { queue_capture(rt, offer, std::move(item)); });
}

RuntimeStatus runtime_snapshot(const Runtime& rt) {
  const RecorderStatus& rs = *rt.recorder.status;
  RuntimeStatus s;
  s.bus = engine_status(rt.engine);
  s.pcan = rt.pcan;
  s.generation = rt.generation;
  s.lost = rt.lost;
  s.dropped = rt.dropped;
  s.interruptions = rt.interruptions;
  s.received = rt.received;
  s.submitted = rt.submitted;
  s.unknown = rt.unknown;
  s.error = rt.error;
  s.recording = rt.recorder.recording();
  s.path = rt.recorder.path;
  s.saved = rs.saved.load();
  s.failed = rs.failed.load();
  s.synced = rs.synced.load();
  s.write_error = rs.error();
  return s;
}

json::Value runtime_status_json(const RuntimeStatus& s) {
  return json::Object{
      {"bus", write_engine_json(s.bus)},
      {"dropped", json::Value(s.dropped)},
      {"error", json::Value(s.error)},
      {"failed", json::Value(s.failed)},
      {"generation", json::Value(s.generation)},
      {"interruptions", json::Value(s.interruptions)},
      {"lost", json::Value(s.lost)},
      {"path", json::Value(s.path)},
      {"pcan", s.pcan ? write_pcan_json(*s.pcan) : json::Value()},
      {"received", json::Value(s.received)},
      {"recording", json::Value(s.recording)},
      {"saved", json::Value(s.saved)},
      {"submitted", json::Value(s.submitted)},
      {"synced", json::Value(s.synced)},
      {"unknown", json::Value(s.unknown)},
      {"writeError", json::Value(s.write_error)},
  };
}

json::Value runtime_status(const Runtime& rt) { return runtime_status_json(runtime_snapshot(rt)); }

bool is_recording_path(const Runtime& rt, std::string_view path) {
  return records_to(rt.recorder, path);
}

Result<void> runtime_step(Runtime& rt) {
  if (rt.recorder.writer_gone()) stop_recording(rt.recorder);
  const Instant now = rt.clock().now();
  const Duration elapsed = now - rt.last_step;
  rt.last_step = now;
  Engine& e = rt.engine;
  if (e.mode == Mode::Offline || e.paused) return {};
  const uint64_t m = whole_ms(now - rt.clock_base);
  if (rt.session) return physical_step(rt, m);
  if (rt.pcan) return fail("物理通道未连接");
  switch (e.mode) {
    case Mode::Monitor:
      if (e.now / 10 < m / 10) push_capture(rt, monitor_frame(m));
      e.now = m;
      return {};
    case Mode::Virtual: {
      // Scaled in whole microseconds, so that rates like 0.1 add up exactly.
      const double scaled = static_cast<double>(whole_us(elapsed)) * e.rate;
      const uint64_t cap = kMaxStepMs * 1000;
      const uint64_t x = (std::isfinite(scaled) && scaled > 0
                              ? std::min<uint64_t>(cap, static_cast<uint64_t>(std::llround(std::min(
                                                            scaled, static_cast<double>(cap)))))
                              : 0) +
                         rt.fraction_us;
      rt.fraction_us = x % 1000;
      return advance_ms(rt, x / 1000, false);
    }
    case Mode::Hardware: return fail("未绑定物理设备");
    case Mode::Offline: break;
  }
  return {};
}

}  // namespace kv::engine
