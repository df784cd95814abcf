// The private state of one step-plan run and its virtual millisecond: a fresh virtual engine that
// belongs to this run alone, the evidence log it fills, the response cursor and the channel
// barriers that decide which frames later steps may take as responses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string_view>

#include "core/error.h"
#include "engine/engine.h"
#include "formats/log.h"
#include "records/db.h"
#include "records/sequence.h"
#include "sequence/control.h"

namespace kv::sequence {

// Every deadline a step sets lies within this many virtual ms of the run start.
inline constexpr uint64_t kLongestCaseMs = 600'000;
// The pacing of a run: a real sleep of 1 ms every 100 virtual ms (about 6 s for 600 s of plan).
inline constexpr uint64_t kPaceEveryMs = 100;

inline constexpr const char* kCancelledText = "用例已取消";

// The status words of a result row.
inline constexpr std::string_view kPass = "pass";
inline constexpr std::string_view kFail = "fail";
inline constexpr std::string_view kSkip = "skip";
inline constexpr std::string_view kMissing = "missing";
inline constexpr std::string_view kCancel = "cancel";
inline constexpr const char* kPlanTxGroup = "plan-tx";
inline constexpr const char* kPlanRxGroup = "plan-rx";

// A finished run: its record, everything its private engine captured and marked, its database.
struct RunRecord {
  Run run;
  formats::Log evidence;
  Db db;
};

struct PlanContext {
  PlanContext(Db copy, const RunControl& ctl);

  engine::Engine engine;
  formats::Log evidence;
  Db db;
  const RunControl& control;
  std::optional<uint64_t> current;      // the frame the last settled step rests on
  size_t cursor = 0;                    // responses are looked for from here on
  std::map<uint16_t, size_t> barriers;  // per channel: frames up to here are no responses
  bool cancelled = false;
  bool missing = false;
  bool previous_send = false;

  uint64_t now() const { return engine.now; }
};

// At a multiple of 100 virtual ms (not 0): the test time is stored and the run sleeps 1 ms.
void pace(const RunControl& control, uint64_t ms);

// Virtual millisecond `ms` of the run's engine into its evidence (`deadline`: only simulated
// nodes send in it); "用例已取消" once the cancel flag is set, or the engine's error.
Result<void> plan_tick(PlanContext& ctx, uint64_t ms, bool deadline);

}  // namespace kv::sequence
