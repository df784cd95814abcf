// The workspace reply and the log summary, the slate replacement and capture drain behind them,
// and the small JSON helpers that these and other replies share. None of these fails.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "app/state.h"
#include "json/value.h"

namespace kv::app {

// {assets, db, meta, missing, review, title, ui} of the slate; "missing" lists the database files
// that are not an existing regular file right now (checked at every call).
json::Value workspace_json(const Slate& slate, bool review);
// {channels, count, duration, events, source} of the slate's log, and `dropped` once a live
// capture has dropped frames from its front.
json::Value meta_json(const Slate& slate);
json::Value meta_json(const formats::Log& log);
// The project's log list {label, logs}.
json::Value assets_json(const Assets& assets);

// Replaces the current slate by a fresh one over `workspace` (the saved slate, the records and
// the runtime stay; the old slate is retired) and answers its workspace reply. The caller holds
// the `state` lock.
json::Value take_capture(AppState& state, Workspace workspace, bool review);

// The most entries one drain moves, so one poll never stalls on a flood.
inline constexpr size_t kDrainBatch = size_t{1} << 17;
// Moves up to kDrainBatch queued captures into the slate's log without waiting: marks join its
// events, frames go through push_frame; then keeps the log within the slate's live window. A drop
// of frames moves every position, so the frame view is rebuilt at its next page and the curve
// cache starts empty. The caller holds the `state` lock.
void drain_capture(Slate& slate, engine::CaptureReceiver& queue);

// ---- helpers ----

// The compact JSON text of a value.
std::string value_text(const json::Value& v);
// One "0" or "1" per entry, from `level_of(entry)` (0 or 1).
template <class Range, class LevelOf>
std::string bits_text(const Range& entries, LevelOf level_of) {
  std::string out;
  for (const auto& e : entries) out.push_back(level_of(e) ? '1' : '0');
  return out;
}
// Grows the curve cache with empty entries or drops its surplus, to `n` entries.
void resize_curves(Slate& slate, size_t n);
// Removes every source whose path and channel both equal the given ones, keeping the order.
void remove_source(Assets& assets, std::string_view path, uint16_t channel);

}  // namespace kv::app
