#include "engine/wire/step.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <utility>

namespace kv::engine {
namespace {

uint64_t ceil_div(uint64_t num, uint64_t den) { return num / den + (num % den != 0); }

// No earliest start: a sender in Bus-Off without recovery.
constexpr uint64_t kNever = std::numeric_limits<uint64_t>::max();

// The first `n` cells of packed arbitration levels (n from 1 to 64).
uint64_t top_mask(unsigned n) { return n >= 64 ? ~uint64_t{0} : ~(~uint64_t{0} >> n); }

// Where two packed arbitration fields first differ within their common length, if they do.
std::optional<unsigned> first_difference(const ArbitrationBits& a, const ArbitrationBits& b) {
  const unsigned n = std::min(a.size, b.size);
  if (n == 0) return std::nullopt;
  const uint64_t x = (a.levels ^ b.levels) & top_mask(n);
  if (x == 0) return std::nullopt;
  return static_cast<unsigned>(std::countl_zero(x));
}

bool recessive_at(const ArbitrationBits& a, unsigned m) { return (a.levels >> (63 - m)) & 1u; }

// The sender's transmit error counter once this failed attempt is counted: the rule of the
// error counters, applied ahead so the retransmission can be decided when the attempt is built.
uint32_t predicted_tec(const kv::Controller& c, Fault fault, uint8_t overlap) {
  const bool spared = fault == Fault::Ack && overlap == 0;
  if (c.tec < 128) return spared && c.rec > 127 ? c.tec : c.tec + 8u;
  return spared ? c.tec : std::min<uint32_t>(c.tec + 8u, 256);
}

struct LaneStep {
  Wire& wire;
  Lane& lane;
  uint64_t now;
  bool inclusive;

  const CheckedTiming& timing() const { return wire.timing; }

  Result<void> run() {
    lane.drained.clear();
    lane.drained_head = 0;
    update_error_states(lane, now, timing());
    while (!lane.pending.empty()) {
      if (lane.busy_until > now) break;
      if (!timing().bitwise()) {
        const Contest c = timing_contest();
        if (c.start > now || (c.start == now && !inclusive)) break;
        lane.figures.losses += c.contenders - 1;
        KV_CHECK(start_timed(c.start, c.winner));
        continue;  // no error counters in timing mode
      }
      const std::optional<uint64_t> earliest = KV_TRY(scan_earliest());
      if (!earliest) break;  // every sender waits in Bus-Off without recovery
      const uint64_t start = std::max(lane.busy_until, *earliest);
      if (start > now || (start == now && !inclusive)) break;
      if (recovering() && lane.recovery_clock < start && start >= lane.busy_until &&
          idle_recovery(lane, start, timing()))
        KV_TRY(scan_earliest());  // a sender that recovered may start now
      collect_contenders(start);
      KV_INVARIANT(!lane.contenders.empty());
      lane.figures.losses += lane.contenders.size() - 1;
      KV_CHECK(start_attempt(start));
      update_error_states(lane, now, timing());
    }
    if (recovering() && lane.recovery_clock < now && now >= lane.busy_until)
      idle_recovery(lane, now, timing());
    KV_CHECK(drain());
    KV_CHECK(publish());
    return {};
  }

  // The earliest start of every pending frame into the lane's scratch; the smallest of them.
  // A frame waits for its ready instant and for its sender, so each sender's limit is found once.
  Result<std::optional<uint64_t>> scan_earliest() {
    const size_t n = lane.pending.size();
    lane.earliest.resize(n);
    std::optional<uint64_t> smallest;
    if (!timing().bitwise()) {
      for (size_t i = 0; i < n; ++i) {
        const uint64_t e = lane.pending[i].ready_us;
        lane.earliest[i] = e;
        if (!smallest || e < *smallest) smallest = e;
      }
      return smallest;
    }
    bool broken = false;
    lane.sender_limits.resize(lane.controllers.size());
    for (size_t k = 0; k < lane.controllers.size(); ++k) {
      Pending any;  // ready at 0: only the sender holds it back
      any.sender = static_cast<uint32_t>(k);
      lane.sender_limits[k] = earliest_start(lane, any, timing(), broken).value_or(kNever);
    }
    KV_INVARIANT(!broken);
    for (size_t i = 0; i < n; ++i) {
      const Pending& p = lane.pending[i];
      KV_INVARIANT(p.sender < lane.sender_limits.size());
      const uint64_t limit = lane.sender_limits[p.sender];
      const uint64_t e = limit == kNever ? kNever : std::max(limit, p.ready_us);
      lane.earliest[i] = e;
      if (e != kNever && (!smallest || e < *smallest)) smallest = e;
    }
    return smallest;
  }

  // The queue positions of every frame whose earliest start is at or before `start`.
  void collect_contenders(uint64_t start) {
    lane.contenders.clear();
    for (size_t i = 0; i < lane.pending.size(); ++i)
      if (lane.earliest[i] != kNever && lane.earliest[i] <= start)
        lane.contenders.push_back(static_cast<uint32_t>(i));
  }

  bool recovering() const { return timing().bitwise() && timing().detail().recover; }

  // Timing mode, in one pass over the queue once its earliest frame is known: the instant the next
  // attempt starts (the bus free and a frame ready), the frames ready by then and their winner,
  // the lowest rank, the earlier queued on a tie.
  struct Contest {
    uint64_t start = 0;
    uint32_t winner = 0;
    uint32_t contenders = 0;
  };
  Contest timing_contest() const {
    // The contest at `start` over the frames ready by then; the earliest frame's instant too.
    const auto contest = [&](uint64_t start, uint64_t& smallest) {
      Contest c;
      c.start = start;
      for (size_t i = 0; i < lane.pending.size(); ++i) {
        const Pending& p = lane.pending[i];
        smallest = std::min(smallest, p.ready_us);
        if (p.ready_us > start) continue;
        if (c.contenders++ == 0 || p.rank < lane.pending[c.winner].rank)
          c.winner = static_cast<uint32_t>(i);
      }
      return c;
    };
    // A busy lane starts when it becomes free, among the frames ready by then; one pass tells.
    uint64_t smallest = kNever;
    const Contest at_free = contest(lane.busy_until, smallest);
    if (smallest <= lane.busy_until) return at_free;
    return contest(smallest, smallest);  // idle until its earliest frame
  }

  // Timing mode: starts the frame at `position` of the queue for its estimated bus time. No bits
  // are built and no attempt is recorded, so none is ever made here.
  Result<void> start_timed(uint64_t start, uint32_t position) {
    const CheckedTiming& t = timing();
    const Pending won = lane.pending[position];
    lane.pending.erase(lane.pending.begin() + position);
    Transmission& tx = lane.slots[won.slot];
    const uint64_t duration = estimated_duration(tx.frame, t);
    tx.fault = Fault::None;
    tx.requeued = false;
    tx.overloads = 0;
    lane.busy_until = start + duration;
    lane.busy_total += duration;
    const uint64_t delivery = start + duration + t.timing().delay_us;
    tx.frame.us = delivery;
    tx.frame.set_original(delivery);
    KV_INVARIANT(start >= tx.ready_us && start - tx.ready_us >= tx.bus_us);
    tx.wait_us = start - tx.ready_us - tx.bus_us;
    InFlight& f = lane.in_flight.emplace_back();
    f.slot = won.slot;
    f.sender = won.sender;
    lane.spare_limit = std::max(lane.spare_limit, lane.in_flight.size());
    return {};
  }

  // Bitwise arbitration among the contenders, then the winner's attempt bit by bit.
  Result<void> start_attempt(uint64_t start) {
    const CheckedTiming& t = timing();
    InFlight f;
    Attempt attempt = take_attempt_storage(lane);
    const uint32_t position = arbitrate(lane, lane.contenders, attempt.losses);
    const Pending won = lane.pending[position];
    lane.pending.erase(lane.pending.begin() + position);
    f.slot = won.slot;
    f.sender = won.sender;

    std::optional<Transmission> again;
    Transmission& tx = lane.slots[won.slot];
    const Detail& d = t.detail();
    KV_INVARIANT(won.sender < lane.controllers.size());
    const kv::Controller& sender = lane.controllers[won.sender].counters;
    const bool applies = tx.frame.key.channel == d.channel;
    Ending ending;
    ending.inject = applies && lane.injected < d.count ? d.fault : Fault::None;
    ending.passive = sender.tec > 127 || sender.rec > 127;
    ending.applies = applies;
    for (const Loss& loss : attempt.losses)
      ending.last_drop = std::max(ending.last_drop.value_or(0), std::get<2>(loss));
    auto built = frame_cells(tx.frame, ending.passive, attempt);
    if (!built) return std::unexpected(std::move(built).error().mark_internal());
    ending.sampling_error = sample_cells(attempt.cells, t, attempt.samples);
    finish_attempt(attempt, ending, t);
    // A success only appends slow cells; an error frame replaces the frame's end.
    CellCounts counts = *built;
    if (attempt.fault == Fault::None) counts.total = attempt.cells.size();
    else counts = count_cells(attempt.cells);
    const uint64_t duration = attempt_duration(counts, t);
    f.stuffed = counts.stuffed;
    f.fixed = counts.fixed;

    attempt.passive = ending.passive;
    attempt.key = tx.frame.key;
    attempt.fd = tx.frame.fd;
    attempt.remote = tx.frame.remote();
    attempt.attempt = static_cast<uint8_t>(tx.attempt + 1);
    attempt.start = start;
    attempt.duration = duration;

    if (attempt.fault == Fault::None) {
      tx.fault = Fault::None;
      tx.requeued = false;
      tx.overloads = attempt.overload;
    } else {
      if (attempt.fault != Fault::Sample) ++lane.injected;
      const bool requeue =
          tx.attempt < d.retries &&
          (predicted_tec(sender, attempt.fault, attempt.overlap) < 256 || d.recover);
      // The copy is the frame as it was before it became an error frame; its payload moves
      // over instead of being copied.
      Payload data = std::move(tx.frame.data);
      if (requeue) {
        again.emplace(tx);
        again->frame.data = std::move(data);
        again->attempt = static_cast<uint8_t>(tx.attempt + 1);
        again->bus_us = tx.bus_us + duration;
      }
      tx.frame.error = true;
      tx.frame.set_remote(std::nullopt);
      tx.fault = attempt.fault;
      tx.requeued = requeue;
      tx.overloads = 0;
      f.requeued = requeue;
    }
    f.attempt = std::move(attempt);

    lane.busy_until = start + duration;
    lane.busy_total += duration;
    const uint64_t delivery = start + duration + t.timing().delay_us;
    tx.frame.us = delivery;
    tx.frame.set_original(delivery);
    KV_INVARIANT(start >= tx.ready_us && start - tx.ready_us >= tx.bus_us);
    tx.wait_us = start - tx.ready_us - tx.bus_us;
    lane.in_flight.push_back(std::move(f));
    lane.spare_limit = std::max(lane.spare_limit, lane.in_flight.size());

    if (again) {
      Pending p = won;
      p.slot = store_transmission(lane,
                                  std::move(*again));  // may move the slots: `tx` is not used after
      lane.pending.push_back(p);
    }
    return {};
  }

  // Delivers every attempt whose delivery instant has come, in start order.
  Result<void> drain() {
    const bool bitwise = timing().bitwise();
    kv::Lane& fig = lane.figures;
    size_t done = 0;
    for (; done < lane.in_flight.size(); ++done) {
      InFlight& f = lane.in_flight[done];
      Transmission& tx = lane.slots[f.slot];
      const uint64_t delivery = tx.frame.us;
      if (delivery > now) break;
      if (bitwise) {
        Attempt& a = f.attempt;
        fig.overloads += a.overload;
        fig.bits = a.cells.size();
        fig.stuffed = f.stuffed;
        fig.fixed = f.fixed;
        if (tx.attempt > 0) ++fig.retries;
        if (tx.frame.error) {
          ++fig.errors;
          if (!f.requeued) ++fig.failed;
          lane.last_error = a;
        }
        if (lane.selected_number != 0 && a.attempt == lane.selected_number) lane.selected = a;
        lane.history.push(a);
        recycle_attempt(lane, a);
      }
      if (!tx.frame.error) {
        if (!fig.first_us) fig.first_us = delivery - std::min(delivery, wire.start);
        ++fig.delivered;
      }
      KV_INVARIANT(delivery >= tx.ready_us);
      fig.wait_us = tx.wait_us;
      fig.latency_us = delivery - tx.ready_us;
      fig.peak_us = std::max(fig.peak_us, fig.latency_us);
      lane.drained.push_back(f.slot);  // handed out (and freed) by the wire step
    }
    lane.in_flight.erase(lane.in_flight.begin(),
                         lane.in_flight.begin() + static_cast<std::ptrdiff_t>(done));
    return {};
  }

  // Load since the wire's start, counting the current attempt only up to now; queued frames.
  Result<void> publish() {
    const uint64_t cut = lane.busy_until > now ? lane.busy_until - now : 0;
    KV_INVARIANT(cut <= lane.busy_total);
    const uint64_t span = now > wire.start ? now - wire.start : 1;
    lane.figures.load =
        static_cast<double>(lane.busy_total - cut) * 100.0 / static_cast<double>(span);
    lane.figures.queued = queued_count(lane);
    return {};
  }
};

}  // namespace

uint64_t estimated_duration(const Frame& frame, const CheckedTiming& timing) {
  const uint64_t n = frame.data.size();
  uint64_t b1 = 0;
  uint64_t b2 = 0;
  if (!frame.fd) {
    b1 = 8 * n + (frame.key.extended ? 67 : 47);
  } else {
    b1 = frame.key.extended ? 50 : 30;
    b2 = 8 * n + (n <= 16 ? 32 : 37);
  }
  const uint64_t r1 = timing.nominal();
  const uint64_t r2 = frame.brs ? timing.data() : r1;
  return ceil_div((b1 * r2 + b2 * r1) * (100 + timing.timing().stuffing) * 10, r1 * r2);
}

// The contender that survives bitwise arbitration is the one whose stuffed cells are smallest in
// wire order (dominant before recessive): contenders share their prefix up to the first cell where
// one of them sends dominant and another recessive, and stuffing keeps equal prefixes equal. A
// contender therefore drops out exactly where it first differs from the winner, and cells that
// match the winner's to the end never separate: those stay, and the earliest queued wins.
uint32_t arbitrate(const Lane& lane, std::span<const uint32_t> contenders,
                   std::vector<Loss>& losses) {
  losses.clear();
  uint32_t best = contenders.front();
  for (uint32_t c : contenders) {
    const ArbitrationBits& a = lane.pending[c].arbitration;
    const ArbitrationBits& b = lane.pending[best].arbitration;
    if (auto m = first_difference(a, b); m && !recessive_at(a, *m)) best = c;
  }
  const ArbitrationBits& w = lane.pending[best].arbitration;
  for (uint32_t c : contenders) {
    if (c == best) continue;
    const ArbitrationBits& a = lane.pending[c].arbitration;
    const auto m = first_difference(a, w);
    if (!m || !recessive_at(a, *m)) continue;
    const Loss loss{rank_id(lane.pending[c].rank), rank_extended(lane.pending[c].rank), *m};
    // In drop-out order; contenders of one cell keep queue order.
    auto at = std::upper_bound(losses.begin(), losses.end(), *m,
                               [](uint64_t cell, const Loss& l) { return cell < std::get<2>(l); });
    losses.insert(at, loss);
  }
  return best;
}

Result<void> wire_step(Wire& wire, uint64_t now, bool inclusive,
                       std::vector<Transmission>& delivered) {
  wire.draining.clear();
  for (auto& [channel, lane] : wire.lanes) {
    KV_CHECK((LaneStep{wire, lane, now, inclusive}.run()));
    if (!lane.drained.empty()) wire.draining.push_back(&lane);
  }
  // Each lane's frames are in delivery order; merge them by instant, the lower channel first on
  // equal instants. The instants of the lanes' next frames sit side by side for the picking.
  const auto hand_out = [&](Lane& lane) {
    const uint32_t slot = lane.drained[lane.drained_head++];
    delivered.push_back(std::move(lane.slots[slot]));
    lane.free_slots.push_back(slot);  // moved out: nothing left to free
  };
  const auto next_us = [](const Lane& lane) {
    return lane.slots[lane.drained[lane.drained_head]].frame.us;
  };
  wire.heads.clear();
  for (const Lane* lane : wire.draining) wire.heads.push_back(next_us(*lane));
  while (!wire.draining.empty()) {
    size_t pick = 0;
    for (size_t i = 1; i < wire.heads.size(); ++i)
      if (wire.heads[i] < wire.heads[pick]) pick = i;
    Lane& lane = *wire.draining[pick];
    if (wire.draining.size() == 1) {
      while (lane.drained_head < lane.drained.size()) hand_out(lane);
    } else {
      hand_out(lane);
    }
    if (lane.drained_head == lane.drained.size()) {
      lane.drained.clear();
      lane.drained_head = 0;
      wire.draining.erase(wire.draining.begin() + static_cast<std::ptrdiff_t>(pick));
      wire.heads.erase(wire.heads.begin() + static_cast<std::ptrdiff_t>(pick));
    } else {
      wire.heads[pick] = next_us(lane);
    }
  }
  return {};
}

Result<std::vector<Transmission>> wire_step(Wire& wire, uint64_t now, bool inclusive) {
  std::vector<Transmission> out;
  KV_CHECK(wire_step(wire, now, inclusive, out));
  return out;
}

}  // namespace kv::engine
