/*
 * Keeps the state of each simulated CAN channel between attempts: queued transmissions, error
 * counters and Bus-Off recovery. `wire_enqueue` parks a transmission in a reusable slot and queues
 * a small `Pending` that refers to it, and `earliest_start` combines its ready time with the
 * sender's state. Once an attempt's bus time is over, `update_error_states` counts it and restarts
 * the recovery clock at its end; `idle_recovery` then counts idle bits from there. That order
 * matters, because idle counting first would take the attempt's own time for idle bus.
 */
#include "engine/wire/control.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <utility>

namespace kv::engine {
namespace {

// Bits of idle bus after which a node in Bus-Off recovers: 128 groups of 11 recessive bits.
constexpr uint64_t kRecoveryBits = 128 * 11;

// `__extension__` keeps pedantic builds quiet about the non-standard 128-bit type.
__extension__ typedef unsigned __int128 U128;

enum class State { Active, Passive, BusOff };

// Derived from the counters on every call, so there is no stored state to keep in step. Bus-Off is
// tested first because a TEC of 256 also meets the passive condition; REC alone leads no further
// than passive.
State state_of(const kv::Controller& c) {
  if (c.tec > 255) return State::BusOff;
  if (c.tec > 127 || c.rec > 127) return State::Passive;
  return State::Active;
}

const char* state_text(State s) {
  switch (s) {
    case State::BusOff: return "Bus-Off";
    case State::Passive: return "错误被动";
    default: return "错误主动";
  }
}

// The receive error counter after an attempt with `fault`, for the observer and every node that
// did not send it.
void count_reception(kv::Controller& c, Fault fault) {
  if (fault == Fault::None) {
    // The cap at 127 lets one good frame end a receiver's passive state: REC 200 becomes 127, not
    // 199. Zero stays zero.
    c.rec = std::min<uint16_t>(c.rec > 0 ? c.rec - 1 : 0, 127);
  } else if (fault != Fault::Ack) {
    // A missing acknowledge is the sender's error and leaves REC alone. Other faults add one, up
    // to 255.
    c.rec = std::min<uint16_t>(c.rec + 1, 255);
  }
}

// Clears the counters and the recovery progress but keeps the `recoveries` tally. `ready_us` is
// the earliest time the node may send again; 0 adds no wait.
void recover(Controller& c, uint64_t ready_us) {
  c.counters.tec = 0;
  c.counters.rec = 0;
  c.counters.groups = 0;
  c.run = 0;
  c.ready_us = ready_us;
  ++c.counters.recoveries;
}

// Rounds up without adding to `num` first, which could overflow: 8000 / 300 gives 27.
uint64_t ceil_div(uint64_t num, uint64_t den) { return num / den + (num % den != 0); }

bool selects(std::string_view scope, std::string_view value, const Lane& lane, uint32_t slot) {
  return scope_selects(scope, value, lane.slots[slot].job);
}

}  // namespace

// An empty group value selects nothing, so jobs without a group are not caught together. A scope
// other than the three named here selects every job.
bool scope_selects(std::string_view scope, std::string_view value, std::string_view name,
                   std::string_view group, bool scenario) {
  if (scope == "name") return name == value;
  if (scope == "group") return !value.empty() && group == value;
  if (scope == "scenario") return scenario;
  return true;
}

bool scope_selects(std::string_view scope, std::string_view value, const JobIdentity& job) {
  return scope_selects(scope, value, job.name.view(), job.group.view(), job.scenario);
}

const char* error_state_text(const kv::Controller& c) { return state_text(state_of(c)); }

// A smaller rank means higher priority in arbitration. The first 11 identifier bits decide, then
// standard comes before extended, then the rest of the identifier. Standard 0x123 and extended
// 0x48C0000 share the base 0x123, so bit 31 puts the extended frame second.
uint64_t timing_rank(const Key& key) {
  // Identifiers beyond the frame check's ranges are not ordered exactly.
  const uint64_t base = key.extended ? (key.id >> 18) : (key.id & 0x7FFFFFFFu);
  return (base << 32) | (static_cast<uint64_t>(key.extended) << 31) | (key.id & 0x7FFFFFFFu);
}

// Swapping hands the displaced entry's storage back to the caller for reuse. When the ring is
// full, `head_` is the oldest entry and gets replaced. Only the three containers are cleared; the
// other fields of `a` hold the displaced entry's values and must be set anew.
void History::push(Attempt& a) {
  if (size_ < kSize) {
    std::swap(items_[(head_ + size_) % kSize], a);
    ++size_;
  } else {
    std::swap(items_[head_], a);
    head_ = (head_ + 1) % kSize;
  }
  a.cells.clear();
  a.samples.clear();
  a.losses.clear();
}

Result<CheckedTiming> check_timing(const Timing& t) {
  if (t.detail) {
    const Detail& d = *t.detail;
    if (d.channel < 1 || d.channel > 256 || d.retries > 63 || d.count < 1 || d.count > 1000)
      return fail("故障通道应为 1–256，注入次数 1–1000，自动重发上限 0–63");
    // `Fault::Sample` cannot be requested, since `finish_attempt` sets it as the result of a
    // sampling error.
    if (d.overload > 2 || d.overlap > 6 || d.sample < 50 || d.sample > 95 || d.data_sample < 50 ||
        d.data_sample > 95 || d.ppm < -50'000 || d.ppm > 50'000 || d.sjw > 25 ||
        d.fault == Fault::Sample)
      return fail("请核对采样点、时钟偏差、重同步及叠加参数");
  }
  // The lower bound on `nominal` also keeps the later divisions by the rate defined.
  if (t.nominal < 10 || t.nominal > 1000 || t.data < t.nominal || t.data > 12000 ||
      t.stuffing > 25 || t.delay_us > 1'000'000)
    return fail("请检查仲裁速率、数据速率、传播时延及填充比例");
  return CheckedTiming(t);
}

Result<Wire> new_wire(const Timing& timing, uint64_t start_ms) {
  CheckedTiming checked = KV_TRY(check_timing(timing));
  // Guards the conversion to microseconds below against wrapping.
  KV_INVARIANT(start_ms <= std::numeric_limits<uint64_t>::max() / 1000);
  return Wire{std::move(checked), start_ms * 1000, {}, {}, {}};
}

// Repeated calls for one sender give the same index. `Pending` and `InFlight` store that index, so
// controllers must not be reordered or removed while a lane is in use.
std::optional<uint32_t> ensure_controller(Wire& wire, uint16_t channel, std::string_view sender) {
  if (!wire.timing.bitwise()) return std::nullopt;
  Lane& lane = wire.lanes[channel];
  if (auto it = lane.by_name.find(sender); it != lane.by_name.end()) return it->second;
  const auto index = static_cast<uint32_t>(lane.controllers.size());
  lane.controllers.push_back(Controller{std::string(sender), {}, 0, 0});
  lane.by_name.emplace(std::string(sender), index);
  return index;
}

void wire_enqueue(Wire& wire, Transmission&& tx) {
  const uint16_t channel = tx.frame.key.channel;
  const std::optional<uint32_t> sender = ensure_controller(wire, channel, tx.frame.source.view());
  Lane& lane = wire.lanes[channel];
  Pending p;
  // Outside bitwise mode the 0 is a filler; `earliest_start` returns before it looks at the
  // sender.
  p.sender = sender.value_or(0);
  p.ready_us = tx.ready_us;
  p.rank = timing_rank(tx.frame.key);
  if (wire.timing.bitwise()) p.arbitration = arbitration_bits(tx.frame);
  // Moves `tx` away, so everything read from its frame has to come before this.
  p.slot = store_transmission(lane, std::move(tx));
  lane.pending.push_back(p);
}

const Controller* find_controller(const Lane& lane, std::string_view name) {
  auto it = lane.by_name.find(name);
  return it == lane.by_name.end() ? nullptr : &lane.controllers[it->second];
}

uint32_t store_transmission(Lane& lane, Transmission&& tx) {
  if (!lane.free_slots.empty()) {
    const uint32_t slot = lane.free_slots.back();
    lane.free_slots.pop_back();
    lane.slots[slot] = std::move(tx);
    return slot;
  }
  lane.slots.push_back(std::move(tx));
  return static_cast<uint32_t>(lane.slots.size() - 1);
}

// Each slot may be released once per use; a second release would list it twice and give two
// transmissions the same place.
void release_transmission(Lane& lane, uint32_t slot) {
  lane.slots[slot] = Transmission{};
  lane.free_slots.push_back(slot);
}

Attempt take_attempt_storage(Lane& lane) {
  if (lane.spare.empty()) return Attempt{};
  Attempt a = std::move(lane.spare.back());
  lane.spare.pop_back();
  return a;
}

void recycle_attempt(Lane& lane, Attempt& a) {
  // An attempt without cell storage has nothing worth reusing, and the limit bounds the memory the
  // pool holds.
  if (lane.spare.size() >= lane.spare_limit || a.cells.capacity() == 0) {
    a = Attempt{};
    return;
  }
  a.cells.clear();
  a.samples.clear();
  a.losses.clear();
  lane.spare.push_back(std::move(a));
}

// An empty result means the sender is in Bus-Off without recovery, or that `broken` was set
// because the lane's state contradicts itself.
std::optional<uint64_t> earliest_start(const Lane& lane, const Pending& p,
                                       const CheckedTiming& timing, bool& broken) {
  if (!timing.bitwise()) return p.ready_us;
  if (p.sender >= lane.controllers.size()) {
    broken = true;
    return std::nullopt;
  }
  const Controller& c = lane.controllers[p.sender];
  if (c.counters.tec < 256) return std::max(p.ready_us, c.ready_us);
  if (!timing.detail().recover) return std::nullopt;
  const uint64_t counted = 11 * uint64_t{c.counters.groups} + c.run;
  // Thousandths of a bit, so dividing by the rate gives microseconds. With 100 groups and a run of
  // 5, 1105 of 1408 bits are counted; the missing 303 take 606 µs at a `nominal` of 500.
  const uint64_t owed = counted < kRecoveryBits ? (kRecoveryBits - counted) * 1000 : 0;
  // Recovery would already be due here, and the subtraction below would wrap.
  if (lane.recovery_remainder >= owed) {
    broken = true;
    return std::nullopt;
  }
  return std::max(p.ready_us,
                  lane.recovery_clock + ceil_div(owed - lane.recovery_remainder, timing.nominal()));
}

Result<std::optional<uint64_t>> earliest_start(const Lane& lane, const Pending& p,
                                               const CheckedTiming& timing) {
  bool broken = false;
  const std::optional<uint64_t> e = earliest_start(lane, p, timing, broken);
  KV_INVARIANT(!broken);
  return e;
}

void update_error_states(Lane& lane, uint64_t now, const CheckedTiming& timing) {
  if (!timing.bitwise() || lane.busy_until > now || lane.in_flight.empty() ||
      lane.in_flight.back().counted)
    return;
  InFlight& newest = lane.in_flight.back();
  // Marks the attempt as counted, so further calls at or after its end change no counter twice.
  newest.counted = true;
  lane.recovery_clock = lane.busy_until;
  lane.recovery_remainder = 0;

  const Detail& d = timing.detail();
  const Attempt& a = newest.attempt;
  const Frame& frame = lane.slots[newest.slot].frame;
  const Fault fault = a.fault;
  count_reception(lane.figures.observer, fault);

  for (const auto& [name, index] : lane.by_name) {
    Controller& c = lane.controllers[index];
    kv::Controller& k = c.counters;
    const State before = state_of(k);
    // A node in Bus-Off takes no part in error counting. It watches the attempt's cells for groups
    // of 11 recessive bits; a dominant bit restarts the current run but keeps the finished groups.
    if (before == State::BusOff) {
      if (d.recover) {
        for (const Cell& cell : a.cells) {
          if (!cell.high) {
            c.run = 0;
          } else if (++c.run == 11) {
            c.run = 0;
            if (++k.groups > 127) {
              recover(c, 0);
              break;
            }
          }
        }
      }
    } else if (index == newest.sender) {
      if (fault != Fault::None) {
        const bool overlap = frame.key.channel == d.channel && d.overlap != 0;
        if (k.tec < 128) {
          // A missing acknowledge stops counting once the sender is passive, unless an overlap
          // applies. A lone sender with REC 0 thus climbs from 0 to 128 in 16 attempts and stays
          // there instead of reaching Bus-Off.
          if (overlap || fault != Fault::Ack || k.rec <= 127) k.tec += 8;
        } else if (overlap || fault != Fault::Ack) {
          // From 248 on, adding 8 reaches 256, so this step is the entry into Bus-Off and is
          // tallied once.
          if (k.tec >= 248) ++k.bus_offs;
          k.tec = std::min<uint16_t>(k.tec + 8, 256);
        }
      } else if (k.tec > 0) {
        --k.tec;
      }
      // A passive sender has to pause for eight more bit times before it sends again, 16 µs at a
      // `nominal` of 500.
      if (state_of(k) != State::Active)
        c.ready_us = lane.busy_until + ceil_div(8000, timing.nominal());
    } else {
      count_reception(k, fault);
    }
    const State after = state_of(k);
    if (after != before)
      lane.events.push_back(LaneEvent{
          lane.busy_until, fmt::format("{} · {} → {} · TEC {} REC {}", name, state_text(before),
                                       state_text(after), k.tec, k.rec)});
  }
}

bool idle_recovery(Lane& lane, uint64_t u, const CheckedTiming& timing) {
  if (!timing.bitwise() || !timing.detail().recover || u <= lane.recovery_clock) return false;
  // Thousandths of a bit since the recovery clock; 128 bits wide so no span of time overflows.
  const U128 elapsed =
      static_cast<U128>(u - lane.recovery_clock) * timing.nominal() + lane.recovery_remainder;
  // The fraction is carried over, so frequent short calls lose no time: at a `nominal` of 500, two
  // calls 1 µs apart add up to one bit.
  lane.recovery_remainder = static_cast<uint64_t>(elapsed % 1000);
  lane.recovery_clock = u;
  // More bits than a full recovery needs would change nothing, and the cap makes the narrowing to
  // 32 bits lossless.
  const auto bits = static_cast<uint32_t>(std::min<U128>(elapsed / 1000, kRecoveryBits));
  bool recovered = false;
  for (const auto& [name, index] : lane.by_name) {
    Controller& c = lane.controllers[index];
    if (c.counters.tec <= 255) continue;
    const uint32_t run = c.run + bits;
    c.counters.groups = static_cast<uint16_t>(c.counters.groups + run / 11);
    c.run = run % 11;
    if (c.counters.groups > 127) {
      // Ready from the recovery instant: a frame that waited for this recovery starts here, not
      // at some earlier instant before the idle bits were counted.
      recover(c, u);
      recovered = true;
      lane.events.push_back(LaneEvent{u, fmt::format("{} · Bus-Off 自动恢复 · TEC 0 REC 0", name)});
    }
  }
  return recovered;
}

// Three pending and two in flight, one of them flagged `requeued`, give 4.
uint64_t queued_count(const Lane& lane) {
  uint64_t n = lane.pending.size();
  for (const InFlight& f : lane.in_flight) n += !f.requeued;
  return n;
}

void stop_wire_sends(Wire& wire, std::string_view scope, std::string_view value, uint64_t now) {
  for (auto& [channel, lane] : wire.lanes) {
    size_t kept = 0;
    for (const Pending& p : lane.pending) {
      if (selects(scope, value, lane, p.slot)) release_transmission(lane, p.slot);
      else lane.pending[kept++] = p;
    }
    lane.pending.resize(kept);
    // Ends a selected running attempt now and takes back its unused bus time: with `busy_until`
    // 900 and `now` 700, `busy_total` drops by 200. This must precede the loop below, which
    // releases the slot that `selects` reads.
    if (lane.busy_until > now && !lane.in_flight.empty() &&
        selects(scope, value, lane, lane.in_flight.back().slot)) {
      lane.busy_total -= std::min(lane.busy_total, lane.busy_until - now);
      lane.busy_until = now;
    }
    kept = 0;
    for (size_t i = 0; i < lane.in_flight.size(); ++i) {
      InFlight& f = lane.in_flight[i];
      // The attempt's storage goes back to the pool, and the remaining entries close up in their
      // old order.
      if (selects(scope, value, lane, f.slot)) {
        release_transmission(lane, f.slot);
        recycle_attempt(lane, f.attempt);
      } else if (kept != i) {
        lane.in_flight[kept++] = std::move(f);
      } else {
        ++kept;
      }
    }
    lane.in_flight.resize(kept);
    lane.figures.queued = queued_count(lane);
  }
}

Result<std::vector<Attempt>> wire_history(const Wire& wire, uint16_t channel) {
  auto it = wire.lanes.find(channel);
  if (it == wire.lanes.end()) return fail("无此通道");
  const Lane& lane = it->second;
  std::vector<Attempt> out;
  bool faulty = false;
  for (size_t i = 0; i < lane.history.size(); ++i) {
    out.push_back(lane.history.newest(i));
    faulty = faulty || out.back().fault != Fault::None;
  }
  // Attempts are listed newest first. If none of them is faulty, the stored error follows at the
  // end, whatever its age.
  if (!faulty && lane.last_error) out.push_back(*lane.last_error);
  return out;
}

kv::Lane lane_status(const Lane& lane) {
  kv::Lane out = lane.figures;
  // Cleared first because `emplace` would leave an entry of the same name unchanged.
  out.controllers.clear();
  for (const auto& [name, index] : lane.by_name)
    out.controllers.emplace(name, lane.controllers[index].counters);
  return out;
}

kv::Wire wire_status(const Wire& wire) {
  kv::Wire out;
  out.timing = wire.timing.timing();
  out.start = wire.start;
  for (const auto& [channel, lane] : wire.lanes) out.lanes.emplace(channel, lane_status(lane));
  return out;
}

}  // namespace kv::engine
