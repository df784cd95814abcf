// Progress of long work (imports, test runs) and the two window-facing stops. Everything here
// shares only the atomics and the `import_preview` mutex, which is held only to copy or replace
// one value; nothing here takes the `state` lock.
#pragma once

#include <cstdint>
#include <span>

#include "app/dispatcher.h"
#include "app/import_preview.h"
#include "app/state.h"
#include "json/value.h"
#include "records/frame.h"

namespace kv::app {

// At the start of every load: clears `cancel_import`, the preview and the percentage.
void reset_import(App& app);

// The importer's progress callback: `total` (at least 1) and `done` in one unit, and the frames
// read so far. Keeps a preview of the last frame, sets the percentage (never above 100, even when
// the file grew while it was read) and answers false once `cancel_import` is set. Readers call it
// before every record: unless a preview is due it takes no lock, and costs two atomic stores.
bool import_progress(App& app, uint64_t total, uint64_t done, std::span<const Frame> frames);

// {preview, progress, testing, time}.
json::Value heartbeat_json(App& app);

// A test run's progress: stores the virtual time and, when the request came with a shell, sends
// "test-progress" {index, row, time, token} to "main"; `token` repeats the request's own.
void emit_test_progress(App& app, const Shell* shell, const json::Value& request_arg,
                        uint64_t index, uint64_t time_ms, json::Value row = {});

// Sets `cancel_test`, stops every runtime job (raising the generation) and stops the bench's jobs
// ("停止全部发送"). Takes the runtime lock, then the bench lock inside it; releases the runtime
// first.
void stop_all_sends(App& app);

// Unlocked group.
Result<json::Value> handle_heartbeat(Request& req);
// Sets `cancel_import`; the running import stops at its next progress call.
Result<json::Value> handle_cancel_import(Request& req);

}  // namespace kv::app
