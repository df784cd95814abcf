// Format detection and the import driver: the one entry point that turns a log file or a block of
// bytes into a Log. It peeks at the first bytes, picks exactly one reader and reports progress to
// the caller's callback, which may cancel the import.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "formats/byte_stream.h"
#include "formats/log.h"

namespace kv::formats {

// Called with (total bytes, bytes done, frames so far); answers false to stop the import.
using Progress = std::function<bool(uint64_t total, uint64_t done, const std::vector<Frame>& frames)>;

inline constexpr std::string_view kCancelled = "已取消导入";

// "pcap", "busmaster", "trc", or nothing, from the first bytes (at most 8 KiB) and the name.
// A BLF signature at offset 0 ends detection with nothing, so no payload bytes of a BLF file can
// make it look like a text trace.
std::optional<std::string_view> detect_log_format(std::string_view prefix, std::string_view name);

// Reads the whole source into a Log. `total` is the divisor for percentages (never 0).
Result<Log> import_log(ByteStream& source, std::string_view name, const Progress& progress,
                       uint64_t total);

// A block held in memory; total is its length (at least 1).
Result<Log> import_bytes(std::string_view bytes, std::string_view name,
                         const Progress& progress = {});

// Opens the file (an open failure is the operating system's text, without context), takes its
// size raised to 1 as the total and imports it under `path` as its name.
Result<Log> import_file(const std::string& path, const Progress& progress = {});

}  // namespace kv::formats
