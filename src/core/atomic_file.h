// The one way the system writes an output file: the content goes to a temporary file beside the
// target (its extension replaced by the process id and ".tmp", created new), through an 8 KiB
// buffer, is flushed and synced, and only then renamed over the target. On any failure the
// temporary file is removed and the target keeps its previous content.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/sink.h"

namespace kv {

// "run.json" -> "run.<pid>.tmp", "notes" -> "notes.<pid>.tmp", in the target's directory.
std::string temp_path(std::string_view target, uint64_t pid);

// Produces the content into the buffered temporary file and moves it over `target`.
Result<void> write_atomic(const std::string& target,
                          const std::function<Result<void>(ByteSink&)>& produce);

}  // namespace kv
