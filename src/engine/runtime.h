// The connection runtime: the one connected channel of the workbench outside the bench, in one of
// the modes offline, virtual (the simulated bus on the virtual clock), monitor (listen only: a
// silent PCAN channel, or without a port a simulated monitor) and hardware (a PCAN channel that
// receives and transmits). It holds the engine, the bounded capture queue through which every
// frame and event reaches the user interface, the recorder, the open PCAN session and the
// counters of the status reply. Every operation runs under the runtime's lock: on the capture
// thread (one `runtime_step` about every millisecond) or on a request's worker.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "engine/capture.h"
#include "engine/clock.h"
#include "engine/engine.h"
#include "engine/pcan_session.h"
#include "engine/recorder.h"
#include "json/value.h"
#include "records/wire.h"

namespace kv::engine {

// Virtual milliseconds one step of the capture thread advances at most.
inline constexpr uint64_t kMaxStepMs = 500;

// The state of the open PCAN channel, kept after a disconnect until the next connect or reset.
struct PcanStatus {
  PcanState channel;
  uint64_t resets = 0;      // successful queue resets by a stop of all sends
  uint64_t polled_ms = 0;   // engine millisecond of the last status poll
  uint64_t cleared_at = 0;  // `submitted` at the last successful queue reset
};

// How device time stamps map to host time: not at all, from the first frame on, or anchored.
struct DeviceClock {
  enum class State : uint8_t { Off, Waiting, Anchored };
  State state = State::Off;
  uint64_t first_device_us = 0;
  uint64_t first_host_us = 0;
  uint64_t last_device_us = 0;
};

// The most frames the live log of a connection holds; older ones are dropped, and the recorder,
// which writes to disk, is the place for a whole capture. A frame takes 40 bytes in the log and 4
// in its index, about 52 with the vectors' spare room, so 4,000,000 frames take about 210 MB: a
// small part of a 24 GiB workstation, with room left for the copies that a project save or an
// export makes of the log. At 12,500 frames/s (20 periodic jobs on the virtual bus) that is the
// last five minutes; at an everyday load of 1,000 to 2,000 frames/s, the last half hour or more.
inline constexpr size_t kLiveLogLimit = 4'000'000;

// What a runtime is built with: its clock, the PCAN opener, the capture queue's size, the bound
// of the live log its captures fill and how recordings open their files. A reset keeps them.
struct RuntimeSetup {
  std::shared_ptr<const Clock> clock;  // the steady clock when none
  PcanOpener open_pcan;                // a connect with a port fails without one
  size_t capture_capacity = kCaptureCapacity;
  size_t live_limit = kLiveLogLimit;
  RecordOpener open_record;  // new files on disk when none
};

struct Runtime {
  Engine engine;
  bool overflow = false;     // the capture queue refused items not yet reported
  uint64_t overflow_us = 0;  // engine time at which the current overflow began
  DeviceClock device_clock;
  CaptureSender capture_tx;
  CaptureReceiver capture_rx;
  Recorder recorder;
  std::string error;  // the last connection error
  std::optional<PcanStatus> pcan;
  Instant clock_base{};  // instant of the last connect
  Instant last_step{};   // instant of the previous step (or of the clock start)
  uint64_t generation = 0;
  std::unique_ptr<PcanSession> session;
  uint64_t fraction_us = 0;  // part of a virtual millisecond carried to the next step, in µs
  uint64_t lost = 0;
  uint64_t dropped = 0;
  uint64_t interruptions = 0;
  uint64_t received = 0;
  uint64_t submitted = 0;
  bool unknown = false;
  RuntimeSetup setup;

  // Scratch of the clock steps.
  std::vector<Frame> step_frames;
  std::vector<Mark> step_events;

  const Clock& clock() const { return *setup.clock; }
};

// A fresh runtime: offline, an empty engine, a new capture queue, no recording, generation 0.
Runtime new_runtime(RuntimeSetup setup = {});
// After a physical connection, once offline again: a fresh runtime with the generation raised by
// one (the same setup); otherwise nothing.
void reset_runtime(Runtime& rt);

// Opens a channel: "请先断开当前通道", "通道无效", "请选择连接方式", then with a port
// "物理与虚拟通道必须隔离" or the opener's error, without one "请使用虚拟总线入口，通道在各任务中
// 指定" unless channel 1 and not hardware. A refusal changes nothing.
Result<void> connect(Runtime& rt, const Port& port);
// Stops every job, reports "通道断开", goes offline (a hardware engine keeps its jobs), closes the
// session and stops the recording. Offline it does nothing.
void disconnect(Runtime& rt);
// Ends the connection after an error: counts it, keeps the text, reports "采集中断 · {}".
void disconnect_with_error(Runtime& rt, std::string_view text);
// Raises the generation, stops every job and clears the device queues when frames may be stuck.
void all_stop(Runtime& rt);

// Starts the virtual clock after a simulation was set up: runs the current millisecond once,
// then pauses when asked and a scene holds the pause. "仅支持虚拟时钟".
Result<void> start_clock(Runtime& rt, bool paused);
// 1 to 100 milliseconds on a paused virtual bus ("请在暂停的虚拟总线上推进 1–100 ms"); paused
// again afterwards while a scene holds the pause.
Result<void> step_clock(Runtime& rt, uint64_t ticks);
// Runs `count` engine milliseconds (the current one once when `current`), then pushes their
// frames and events. A failure pushes what was produced before it and is returned.
Result<void> advance_ms(Runtime& rt, uint64_t count, bool current);
// The `clock` action: "只能调整虚拟时钟" off a virtual bus, "倍速超出范围" outside 0.1 to 10
// (nothing changes); then the rate and the pause.
Result<void> set_clock(Runtime& rt, double rate, bool paused);

// Starts recording to `path` ("没有连接通道" offline), or stops without one.
Result<void> set_recording(Runtime& rt, const std::optional<std::string>& path);
// Counts, records and queues one item; never waits, never fails. A run of items the full queue
// refused is reported by one "采集队列溢出" event before the first item accepted after it.
void push_capture(Runtime& rt, Capture item);
// What the status reply shows of the runtime, copied under its lock and written out after.
struct RuntimeStatus {
  EngineStatus bus;
  std::optional<PcanStatus> pcan;
  uint64_t generation = 0;
  uint64_t lost = 0, dropped = 0, interruptions = 0, received = 0, submitted = 0;
  bool unknown = false;
  std::string error;
  bool recording = false;
  std::string path;
  uint64_t saved = 0, failed = 0;
  bool synced = false;
  std::string write_error;
};
RuntimeStatus runtime_snapshot(const Runtime& rt);
// The `state` of the status reply.
json::Value runtime_status_json(const RuntimeStatus& s);
json::Value runtime_status(const Runtime& rt);
// A recording is active and `path` names its file (both existing, links followed).
bool is_recording_path(const Runtime& rt, std::string_view path);

// One step of the capture thread: device reads or the virtual clock.
Result<void> runtime_step(Runtime& rt);

}  // namespace kv::engine
