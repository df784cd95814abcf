/*
 * Drives a real PCAN channel one step at a time. open_physical fills the runtime's session and
 * status; physical_step then polls the status, drains received frames into the engine and the
 * capture, and lets the engine send through DeviceSink. Frames the sink has written collect in
 * step_frames, from where take_written updates their job and captures them. Written frames are
 * stamped by the host clock, while received ones are placed by their device stamps unless the
 * device clock is off.
 */
#include "engine/physical.h"

#include <fmt/format.h>

#include "engine/scene.h"
#include "formats/log.h"

namespace kv::engine {
namespace {

constexpr uint64_t kTimeLimit = uint64_t{1} << 53;

uint64_t host_us(const Runtime& rt) { return whole_us(rt.clock().now() - rt.clock_base); }

// Status flags from a poll or a status report: counts, the raised overruns as losses, an event
// when the state changed.
Result<void> take_status(Runtime& rt, uint32_t flags) {
  PcanState& s = rt.pcan->channel;
  const uint64_t before = s.overruns;
  auto r = check_pcan_status(s, flags);
  // Added before the error is returned, so an overrun that fails the step still counts as a loss.
  rt.lost += s.overruns - before;
  if (!r) return std::unexpected(std::move(r).error());
  if (*r) push_capture(rt, formats::new_mark(**r, ms_to_us(rt.engine.now)));
  return {};
}

// Places a received frame on the host time line by its device time stamp.
Result<void> apply_device_clock(Runtime& rt, Frame& f, uint64_t read_us) {
  DeviceClock& c = rt.device_clock;
  if (c.state == DeviceClock::State::Off) return {};
  if (!f.original()) return fail("缺少设备时间");
  const uint64_t device = *f.original();
  // The first frame ties the two clocks together, and later ones keep the device's spacing: with
  // device time 5000 anchored at host time 80000, a stamp of 5700 becomes 80700.
  if (c.state == DeviceClock::State::Waiting) {
    c.state = DeviceClock::State::Anchored;
    c.first_device_us = device;
    c.first_host_us = read_us;
  }
  // Equal stamps pass. Refusing a step back also keeps the unsigned subtraction below from
  // wrapping.
  if (device < c.last_device_us) return fail("设备时间戳回退，采集已中断");
  c.last_device_us = device;
  const uint64_t offset = device - c.first_device_us;
  if (c.first_host_us > UINT64_MAX - offset) return fail("设备时间戳溢出");
  const uint64_t us = c.first_host_us + offset;
  if (us >= kTimeLimit) return fail("设备时间戳超出范围");
  f.us = us;
  return {};
}

// The device-write statistics of the job that sent `f`, then the frame itself.
void take_written(Runtime& rt, Frame& f) {
  for (Job& j : rt.engine.jobs) {
    if (j.name != f.source) continue;
    if (j.prev_us) {
      // The inner minimum makes the interval 0, not a huge wrapped number, if the frame is stamped
      // earlier than the previous one.
      const uint64_t d = f.us - std::min(f.us, *j.prev_us);
      j.interval_us = d;
      j.min_us = std::min(j.min_us.value_or(d), d);
      j.max_us = std::max(j.max_us.value_or(d), d);
    }
    j.prev_us = f.us;
    // A job without a trigger is rescheduled from the actual write time: written at 12345 us with
    // a period of 10, it is next due at 22 ms.
    if (!j.task.trigger) {
      const uint64_t ms = f.us / 1000;
      j.due_ms = ms > UINT64_MAX - j.task.period ? UINT64_MAX : ms + j.task.period;
    }
    break;
  }
  push_capture(rt, std::move(f));
}

}  // namespace

Result<void> DeviceSink::deliver(const Frame& frame) {
  if (auto r = session_.write(frame); !r)
    return fail(std::move(r).error().context(
        fmt::format("{} · 0x{:X} 下发失败", frame.source.view(), frame.key.id)));
  // Reached after a successful write only, so a frame the device refused is neither counted nor
  // captured. The stamp is the host time after the write.
  Frame written = frame;
  written.us = whole_us(clock_.now() - base_);
  written.set_original(written.us);
  written_.push_back(std::move(written));
  return {};
}

Result<void> open_physical(Runtime& rt, const Port& port) {
  if (port.mode == Mode::Virtual) return fail("物理与虚拟通道必须隔离");
  if (!rt.setup.open_pcan) return fail(Error::internal("no PCAN opener installed"));
  OpenedPcan opened = KV_TRY(rt.setup.open_pcan(port));
  if (!opened.session) return fail(Error::internal("the PCAN opener returned no session"));
  PcanStatus s;
  if (port.fd) s.channel.data_rate = port.data_rate;
  s.channel.rate = port.rate;
  s.channel.port = port.port;
  s.channel.silent = port.mode == Mode::Monitor;
  s.channel.echo = opened.echo;
  // The runtime is changed once nothing can fail any more, so a failed open leaves its previous
  // status and session in place.
  rt.pcan = std::move(s);
  rt.session = std::move(opened.session);
  return {};
}

void push_connect_event(Runtime& rt, const Port& port) {
  push_capture(rt, formats::new_mark(
                       fmt::format("PCAN 0x{:X} · CAN {} · {} kbit/s · {}", port.port, port.channel,
                                   port.rate, port.mode == Mode::Monitor ? "硬件静默" : "物理收发"),
                       ms_to_us(rt.engine.now)));
}

Result<void> physical_step(Runtime& rt, uint64_t m) {
  rt.engine.now = m;
  if (!rt.pcan) return fail("缺少 PCAN 会话");
  PcanStatus& p = *rt.pcan;
  // The first test keeps the subtraction from wrapping when polled_ms lies ahead of `m`.
  if (m >= p.polled_ms && m - p.polled_ms >= kStatusPollMs) {
    p.polled_ms = m;
    const uint32_t flags = KV_TRY(rt.session->get_status());
    KV_CHECK(take_status(rt, flags));
  }
  // The bound keeps a busy bus from holding up the sends below; whatever is left waits for the
  // next step. Echoes and status reports use up reads too.
  for (unsigned i = 0; i < kMaxDeviceReads; ++i) {
    const uint64_t read_us = host_us(rt);
    PcanRead got = KV_TRY(rt.session->read(read_us));
    if (got.kind == PcanRead::Kind::Empty) break;
    if (got.kind == PcanRead::Kind::Echo) {
      ++rt.pcan->channel.echoed;
      continue;
    }
    if (got.kind == PcanRead::Kind::Status) {
      KV_CHECK(take_status(rt, got.flags));
      continue;
    }
    KV_CHECK(apply_device_clock(rt, got.frame, read_us));
    // Must come before the capture, which takes the frame by move.
    observe_frame(rt.engine, got.frame);
    push_capture(rt, std::move(got.frame));
  }
  rt.step_frames.clear();
  rt.step_events.clear();
  DeviceSink sink(*rt.session, rt.clock(), rt.clock_base, rt.step_frames);
  Result<void> r = advance(rt.engine, m, false, sink, rt.step_events);
  // Frames written before a failure are on the bus: they are counted and captured.
  for (Frame& f : rt.step_frames) take_written(rt, f);
  rt.step_frames.clear();
  rt.step_events.clear();
  return r;
}

void clear_device_queues(Runtime& rt) {
  if (!rt.session || !rt.pcan || rt.pcan->channel.silent) return;
  PcanStatus& p = *rt.pcan;
  // There is nothing to clear if no frame was submitted since the last successful reset, or if the
  // echoes already account for all submitted frames.
  if (rt.submitted <= p.cleared_at) return;
  if (p.channel.echo && p.channel.echoed >= rt.submitted) return;
  rt.unknown = true;
  std::string text;
  if (auto r = rt.session->reset(); !r) {
    text = fmt::format("全停 · 清空 PCAN 队列失败 · {}", r.error().joined(": "));
    if (rt.error.empty()) rt.error = text;
  } else {
    ++p.resets;
    // Moves on success only, so after a failed reset the next call can try again.
    p.cleared_at = rt.submitted;
    text = "全停 · 已清空 PCAN 收发队列，可能有采集缺口";
  }
  push_capture(rt, formats::new_mark(text, ms_to_us(rt.engine.now)));
}

Result<void> check_pcan_port(const Runtime& rt, std::optional<uint64_t> port) {
  // A silent channel is refused even when the port number matches.
  if (rt.session && port && rt.pcan && !rt.pcan->channel.silent && rt.pcan->channel.port == *port)
    return {};
  return fail("请重新确认 PCAN 端口");
}

json::Value write_pcan_json(const PcanStatus& p) {
  const PcanState& s = p.channel;
  // data_rate is written as null for a channel opened without FD.
  return json::Object{
      {"data_rate", s.data_rate ? json::Value(*s.data_rate) : json::Value()},
      {"echo", json::Value(s.echo)},
      {"echoed", json::Value(s.echoed)},
      {"overruns", json::Value(s.overruns)},
      {"port", json::Value(unsigned{s.port})},
      {"rate", json::Value(s.rate)},
      {"resets", json::Value(p.resets)},
      {"silent", json::Value(s.silent)},
      {"state", json::Value(s.state)},
      {"warnings", json::Value(s.warnings)},
  };
}

}  // namespace kv::engine
