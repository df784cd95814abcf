// The state of the wire model and the rules that act on it between attempts: the `Wire` with one
// `Lane` per channel, each lane's queues, history and busy and recovery clocks beside its
// published figures, the `Controller` of every sender with its error counters, fault confinement
// (error active, error passive, Bus-Off and its automatic recovery), queuing, the removal of
// stopped jobs' frames and the recorded attempts of a channel. The wire step that starts and
// delivers attempts is wire/step.h.
//
// Times are microseconds of virtual time; bit rates kbit/s.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/shared_text.h"
#include "engine/wire/bits.h"
#include "engine/wire/timing.h"
#include "records/frame.h"
#include "records/wire.h"

namespace kv::engine {

// The transmit job a frame belongs to, as the job-stop rule matches it.
struct JobIdentity {
  SharedText name;
  SharedText group;
  bool scenario = false;

  friend bool operator==(const JobIdentity&, const JobIdentity&) = default;
};

// Whether stopping with `scope` and `value` stops this job: "name" matches the task name, "group"
// the group (an empty value matches nothing), "scenario" every scene job, any other scope all.
bool scope_selects(std::string_view scope, std::string_view value, std::string_view name,
                   std::string_view group, bool scenario);
bool scope_selects(std::string_view scope, std::string_view value, const JobIdentity& job);

// One queued frame. `frame.source` names the sender (its controller on the lane); the job
// identity and the engine's own marks travel unchanged for the engine.
struct Transmission {
  Frame frame;
  JobIdentity job;
  std::optional<double> formula;  // the formula value the job computed for this frame
  bool motor = false;             // the motor model's status frame
  uint32_t job_hint = 0;          // the sender's place in the engine's job list when queued
  uint64_t ready_us = 0;          // queued at; kept by retransmissions
  uint64_t bus_us = 0;            // bus time of the earlier attempts
  uint64_t wait_us = 0;           // queue wait of the last attempt
  uint8_t attempt = 0;            // earlier attempts
  bool requeued = false;          // the failed last attempt was queued again
  Fault fault = Fault::None;      // of the last attempt
  uint8_t overloads = 0;          // overload frames after the last attempt

  friend bool operator==(const Transmission&, const Transmission&) = default;
};

// The error state of one sender on a lane: its published counters and the two clocks that
// confinement keeps.
struct Controller {
  std::string name;
  kv::Controller counters;
  uint64_t ready_us = 0;  // earliest start (suspend transmission of an error-passive node)
  uint32_t run = 0;       // recessive bits towards the next group of 11 during Bus-Off
};

// "Bus-Off" above TEC 255, "错误被动" above 127, else "错误主动".
const char* error_state_text(const kv::Controller& c);

// A fault-confinement event of a lane, for the engine to take after each step.
struct LaneEvent {
  uint64_t us = 0;
  std::string text;

  friend bool operator==(const LaneEvent&, const LaneEvent&) = default;
};

// The timing-mode arbitration order of a key: base identifier, then standard before extended,
// then the full identifier; the identifier and the extended flag read back from it.
uint64_t timing_rank(const Key& key);
inline uint32_t rank_id(uint64_t rank) { return static_cast<uint32_t>(rank & 0x7FFFFFFFu); }
inline bool rank_extended(uint64_t rank) { return ((rank >> 31) & 1u) != 0; }

// A pending frame: its slot in the lane's store and what arbitration reads of it.
struct Pending {
  uint32_t slot = 0;
  uint32_t sender = 0;          // index into the lane's controllers (bit-by-bit mode)
  uint64_t ready_us = 0;        // the frame's
  uint64_t rank = 0;            // timing-mode arbitration order (lower wins); holds the key
  ArbitrationBits arbitration;  // bit-by-bit mode
};

// A started attempt until its delivery instant.
struct InFlight {
  uint32_t slot = 0;
  uint32_t sender = 0;  // index into the lane's controllers (bit-by-bit mode)
  Attempt attempt;      // bit-by-bit mode only
  uint64_t stuffed = 0;
  uint64_t fixed = 0;
  bool requeued = false;
  bool counted = false;  // the error counters took it into account
};

// The last eight attempts drained, oldest first; a ninth replaces the oldest.
class History {
 public:
  static constexpr size_t kSize = 8;
  size_t size() const { return size_; }
  // i = 0 is the newest.
  const Attempt& newest(size_t i) const { return items_[(head_ + size_ - 1 - i) % kSize]; }
  // Takes `a`; when full, `a` receives the storage of the dropped oldest attempt, emptied.
  void push(Attempt& a);

 private:
  std::array<Attempt, kSize> items_;
  size_t head_ = 0;
  size_t size_ = 0;
};

struct Lane {
  kv::Lane figures;  // published; `figures.controllers` is filled only by `lane_status`
  std::vector<Controller> controllers;                   // registration order
  std::map<std::string, uint32_t, std::less<>> by_name;  // name -> index, iterated in name order
  std::vector<Transmission> slots;                       // storage of queued and started frames
  std::vector<uint32_t> free_slots;
  std::vector<Pending> pending;     // queue order
  std::vector<InFlight> in_flight;  // start order
  History history;
  std::optional<Attempt> last_error;
  uint8_t selected_number = 0;  // the attempt the probe asks for; 0 = none
  std::optional<Attempt> selected;
  uint64_t busy_until = 0;
  uint64_t busy_total = 0;
  uint64_t recovery_clock = 0;
  uint64_t recovery_remainder = 0;  // thousandths of a bit
  uint16_t injected = 0;
  std::vector<LaneEvent> events;
  std::vector<Attempt> spare;  // emptied attempt storage for the next attempts
  size_t spare_limit = 4;      // at least the most attempts ever on the lane at once
  // Scratch of the wire step, meaningless between steps: the earliest start of every pending
  // frame, the contenders of a start, and the frames delivered by this lane's step.
  std::vector<uint64_t> earliest;
  std::vector<uint64_t> sender_limits;
  std::vector<uint32_t> contenders;
  std::vector<uint32_t> drained;  // slots of the frames delivered, freed once handed out
  size_t drained_head = 0;
};

struct Wire {
  CheckedTiming timing;
  uint64_t start = 0;
  std::map<uint16_t, Lane> lanes;  // by channel, ascending
  std::vector<Lane*> draining;     // scratch of the wire step: lanes with deliveries,
  std::vector<uint64_t> heads;     // and the instant of the next delivery of each
};

// A wire from checked settings, created at `start_ms` (virtual milliseconds), without lanes.
Result<Wire> new_wire(const Timing& timing, uint64_t start_ms);

// In bit-by-bit mode: the lane of `channel` and on it a controller for `sender`, both created when
// absent (all counters 0). Returns the controller's index; nothing in timing mode.
std::optional<uint32_t> ensure_controller(Wire& wire, uint16_t channel, std::string_view sender);

// Appends the frame to the pending queue of its channel's lane (created when absent), after
// registering its sender.
void wire_enqueue(Wire& wire, Transmission&& tx);

const Controller* find_controller(const Lane& lane, std::string_view name);

// The lane's frame store: a slot per queued or started frame, reused once it is delivered or
// removed.
uint32_t store_transmission(Lane& lane, Transmission&& tx);
void release_transmission(Lane& lane, uint32_t slot);
// Attempt storage: emptied attempts are kept for the lane's next attempts, as many as the lane
// ever had started and not yet delivered at once, so a warm lane builds attempts without
// allocating; storage beyond that is freed.
Attempt take_attempt_storage(Lane& lane);
void recycle_attempt(Lane& lane, Attempt& a);

// The earliest instant the pending frame may start: its `ready_us`, held back by its sender's
// suspend or, in Bus-Off with automatic recovery, by the end of the recovery; none in Bus-Off
// without recovery. In timing mode its `ready_us`.
Result<std::optional<uint64_t>> earliest_start(const Lane& lane, const Pending& p,
                                               const CheckedTiming& timing);
// The same for the wire step's scans: sets `broken` instead of failing when an invariant of the
// lane does not hold.
std::optional<uint64_t> earliest_start(const Lane& lane, const Pending& p,
                                       const CheckedTiming& timing, bool& broken);

// Counts the newest in-flight attempt once it has ended by `now` (bit-by-bit mode): observer and
// receivers' REC, the sender's TEC with Bus-Off entry, recovery walks over its cells, the
// suspend, and an event for every change of state.
void update_error_states(Lane& lane, uint64_t now, const CheckedTiming& timing);

// Counts the idle (recessive) bus from the recovery clock up to `u` towards the recovery of every
// controller in Bus-Off, in thousandths of a bit with the remainder carried; true when one
// recovered.
bool idle_recovery(Lane& lane, uint64_t u, const CheckedTiming& timing);

// Removes the frames of stopped jobs: their pending frames, and their started attempts (the bus
// time of a cut attempt ends at `now`); then recounts `queued`.
void stop_wire_sends(Wire& wire, std::string_view scope, std::string_view value, uint64_t now);

// Frames waiting or on the wire, each counted once.
uint64_t queued_count(const Lane& lane);

// The recorded attempts of a channel, newest first, followed by the last error attempt when none
// of them has a fault; "无此通道" without a lane.
Result<std::vector<Attempt>> wire_history(const Wire& wire, uint16_t channel);

// The published values.
kv::Lane lane_status(const Lane& lane);
kv::Wire wire_status(const Wire& wire);

}  // namespace kv::engine
