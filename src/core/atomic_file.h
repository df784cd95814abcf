// The one way the system writes an output file: the content goes to a temporary file beside the
// target, through an 8 KiB buffer, is flushed and synced, and only then renamed over the target;
// the folder is synced after the rename, so the new name survives a power loss. On any failure the
// temporary file is removed and the target keeps its previous content.
//
// The temporary file: "<stem>.kv-<16 hex digits>.tmp" in the target's folder, the digits random
// (a name taken already is tried again with new ones), the stem cut so that the whole name stays
// within the file-name limit ("run.json" -> "run.kv-3fa9c20e5d17b864.tmp"). It is created new,
// readable by its owner only, and locked from before it bears that name until it has replaced the
// target: a temporary file of this pattern that nobody holds locked was left by a write that died
// (a killed process), and each write removes those it finds in its folder. (It is created
// nameless and then named; where the file system has no nameless files, under the same name
// ending in ".new", which the sweep leaves alone, and renamed once locked.)
//
// What a replaced file keeps: its permission bits and, where the system lets us, its owner and
// group; a symbolic link stays a link, and the file it points to is the one replaced. A new file
// gets the permissions a newly created file gets. A target that exists and is no regular file (a
// folder, a FIFO, a device) is refused.
//
// Failures of the file system read "{target} · {cause}"; the content's own failures pass unchanged.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/sink.h"

namespace kv {

// The temporary file's path for `target` and the random `token`.
std::string temp_path(std::string_view target, uint64_t token);
// Whether a file name has the pattern of the writer's temporary files.
bool is_temp_name(std::string_view name);

// Produces the content into the buffered temporary file and moves it over `target`.
Result<void> write_atomic(const std::string& target,
                          const std::function<Result<void>(ByteSink&)>& produce);

// Moments at which a write can be held up, for tests that let another process act right then:
// once the temporary file bears its name, and once it is complete, just before the rename.
struct WriteHolds {
  std::function<void(const std::string& temp)> named;
  std::function<void()> complete;
};
Result<void> write_atomic(const std::string& target,
                          const std::function<Result<void>(ByteSink&)>& produce,
                          const WriteHolds& holds);

}  // namespace kv
