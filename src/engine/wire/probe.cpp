/*
 * Sends one frame over a private `Wire` by calling `wire_step` at successive instants, then turns
 * what the lane recorded into a Proof. `probe_next_instant` picks each following instant, so
 * virtual time jumps from event to event. The loop ends once the lane has nothing queued, and the
 * Proof is filled from its figures, the sender's counters and the selected attempt. An unfinished
 * run is a failure, while a mismatch still yields a Proof.
 */
#include "engine/wire/probe.h"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>

#include "engine/wire/control.h"
#include "engine/wire/step.h"
#include "records/frame_check.h"
#include "records/hex.h"
#include "records/wire_forms.h"

namespace kv::engine {
namespace {

bool valid_assertion(const Probe& p) {
  // Attempts start at 1 because 0 in the lane's `selected_number` means none; `bit` from 1 keeps
  // the later `bit - 1` from wrapping.
  if (p.attempt < 1 || p.attempt > 64 || p.bit < 1 || p.bit > 1024) return false;
  if (p.pattern.empty() || p.pattern.size() > 1024) return false;
  bool any = false;
  for (char c : p.pattern) {
    if (c != '0' && c != '1' && c != '?') return false;
    any = any || c != '?';
  }
  // A pattern of only '?' would match whatever was recorded, so at least one 0 or 1 is required.
  return any;
}

}  // namespace

Result<std::optional<uint64_t>> probe_next_instant(const Lane& lane, uint64_t t,
                                                   const CheckedTiming& timing) {
  std::optional<uint64_t> next;
  for (const Pending& p : lane.pending) {
    const std::optional<uint64_t> e = KV_TRY(earliest_start(lane, p, timing));
    if (!e) continue;
    const uint64_t at = std::max(*e, lane.busy_until);
    if (!next || at < *next) next = at;
  }
  if (!lane.in_flight.empty()) {
    const uint64_t delivery = lane.slots[lane.in_flight.front().slot].frame.us;
    if (!next || delivery < *next) next = delivery;
  }
  // The error counters take in an attempt when it ends, which can delay or cancel a
  // retransmission, so the wire is stepped then too. With an end at 250 and a delivery at 350, a
  // step at 0 is followed by 250, then 350.
  if (next && lane.busy_until > t) next = std::min(*next, lane.busy_until);
  return next;
}

Result<ProbeRun> run_probe(const Probe& probe, uint64_t start_ms) {
  if (!valid_assertion(probe))
    return fail("断言需要尝试序号、从 1 开始的位序号和由 0、1、? 构成的位串");
  if (!probe.timing.detail) return fail("需要逐位模式");
  Timing timing = probe.timing;
  // Faults are injected only on the channel named in the detail settings, so the copy is pointed
  // at the frame's own.
  timing.detail->channel = probe.key.channel;
  Wire wire = KV_TRY(new_wire(timing, start_ms));
  const uint64_t start = wire.start;

  Frame frame;
  frame.key = probe.key;
  frame.data = KV_TRY(parse_hex(probe.data));
  frame.fd = probe.fd;
  frame.brs = probe.fd;
  frame.set_remote(probe.remote);
  frame.us = start;
  frame.set_original(start);
  frame.dir = Dir::Tx;
  frame.source = SharedText(kProbeSender);
  KV_CHECK(check_frame(frame));

  Transmission tx;
  tx.frame = std::move(frame);
  tx.ready_us = start;
  wire_enqueue(wire, std::move(tx));
  Lane& lane = wire.lanes.at(probe.key.channel);
  // Set before the first step, since an attempt is copied to `selected` only while it is being
  // delivered.
  lane.selected_number = probe.attempt;

  std::vector<Transmission> out;
  uint64_t t = start;
  for (unsigned step = 0; step < kProbeSteps; ++step) {
    // Inclusive, so a frame ready exactly at `t` starts now; otherwise the next instant would be
    // `t` again and break the invariant below.
    KV_CHECK(wire_step(wire, t, true, out));
    if (lane.figures.queued == 0) break;
    const std::optional<uint64_t> next = KV_TRY(probe_next_instant(lane, t, wire.timing));
    if (!next || *next - start > kProbeSpanUs) return fail("位流测试超过 30 秒");
    KV_INVARIANT(*next > t);
    t = *next;
  }
  if (lane.figures.queued != 0 || out.empty()) return fail("位流测试未完成");

  const kv::Lane& fig = lane.figures;
  const Controller* sender = find_controller(lane, kProbeSender);
  KV_INVARIANT(sender != nullptr);
  const kv::Controller& c = sender->counters;

  ProbeRun run;
  Proof& proof = run.proof;
  std::string measured;
  const size_t from = static_cast<size_t>(probe.bit - 1);
  if (lane.selected) {
    proof.levels = bits_text(lane.selected->cells);
    if (from < lane.selected->cells.size())
      proof.field =
          records::EnumNames<Field>::names[static_cast<size_t>(lane.selected->cells[from].field)];
  }
  // The whole pattern must fit: with 100 cells, bit 98 and four characters give 97 + 4 = 101, out
  // of range.
  const bool in_range = lane.selected && from + probe.pattern.size() <= proof.levels.size();
  bool passed = false;
  if (in_range) {
    measured = proof.levels.substr(from, probe.pattern.size());
    passed = std::equal(probe.pattern.begin(), probe.pattern.end(), measured.begin(),
                        [](char want, char got) { return want == '?' || want == got; }) &&
             fig.errors == probe.errors && (fig.delivered == 1) == probe.delivered;
  } else {
    measured = "无此尝试或位超界";
  }
  proof.errors = fig.errors;
  proof.retries = fig.retries;
  proof.delivered = fig.delivered == 1;
  proof.tec = c.tec;
  proof.rec = fig.observer.rec;
  proof.offs = c.bus_offs;
  proof.recovered = c.recoveries;
  // Zero-based index into `frames`, capped at the last: attempt 5 of a run with 3 gives 2.
  proof.selected = std::min<uint64_t>(probe.attempt, out.size()) - 1;
  proof.passed = passed;
  proof.summary = fmt::format(
      "第 {} 次 · 位 {} · 期望 {} / 实测 {} · 错误 {}/{} · 重发 {} · 送达 {}/{} · TEC {} · REC {} "
      "· "
      "Bus-Off {} · 恢复 {}",
      probe.attempt, probe.bit, probe.pattern, measured, fig.errors, probe.errors, fig.retries,
      fig.delivered, probe.delivered ? 1 : 0, c.tec, fig.observer.rec, c.bus_offs, c.recoveries);

  run.frames.reserve(out.size());
  for (Transmission& d : out) run.frames.push_back(std::move(d.frame));
  return run;
}

}  // namespace kv::engine
