// The bench's event script: compiled once at load, run from its top for the event "start", every
// interval ("tick") and for every frame a device delivers ("frame"), with the persistent value
// `state` and the event map `event`; `emit` collects frames that go through the bench's send
// checks into its pending queue, at most 1000 a second.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "records/frame.h"
#include "script/script.h"

namespace kv::bench {

struct BenchState;

inline constexpr size_t kMaxScriptBytes = 65'536;
inline constexpr size_t kMaxEmitsPerRun = 32;
inline constexpr uint32_t kScriptRateLimit = 1000;

// What `emit` collected in the current run; shared between the host function and the bench.
struct Emitted {
  std::mutex mutex;
  std::vector<Frame> frames;
};

// The event map of one script, kept between runs: when no script value holds on to it, the next
// event sets its values in place (copy on write makes a fresh copy when one does).
struct EventShape {
  script::Value event;  // {frame, kind, ms}; unit until the first event
  script::Value frame;  // a data frame's map, the template of `event.frame`
  script::Value dirs[3];
  script::Value kinds[3];  // "start", "tick", "frame"
  SharedText source;       // the last source seen, and its text value
  script::Value source_text;
};

struct ScriptState {
  std::shared_ptr<const script::Program> program;
  std::shared_ptr<EventShape> shape = std::make_shared<EventShape>();
  script::Value state;
  std::shared_ptr<Emitted> emitted;
  uint64_t runs = 0;
};

// Checks, compiles, runs "start" and, when all of it succeeded, installs the script and queues
// what the start emitted; a failure leaves the previous script in place.
Result<void> start_bench_script(BenchState& b, std::string_view source, uint64_t interval_ms,
                                std::optional<uint64_t> generation);
// One event from the tick: a run, the rate window, the send checks, the pending queue. Nothing
// when no script is loaded.
Result<void> run_script_event(BenchState& b, std::string_view kind, uint64_t us,
                              const Frame* frame);
// One run: the frames emitted, in order; on failure "脚本已停用 · {}" and `state` is unchanged.
Result<std::vector<Frame>> call_script(ScriptState& s, std::string_view kind, uint64_t us,
                                       const Frame* frame);
// A compiled script with an empty map as its state.
Result<ScriptState> load_script(std::string_view source);
// The event map of one run, as the frame's JSON form would convert.
Result<script::Value> script_event(std::string_view kind, uint64_t us, const Frame* frame);
Result<script::Value> script_event(EventShape& shape, std::string_view kind, uint64_t us,
                                   const Frame* frame);

uint64_t script_runs(const ScriptState& s);

}  // namespace kv::bench
