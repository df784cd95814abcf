// BLF, the binary logging format: a file header, then objects; frame objects normally sit inside
// container objects whose payload is stored or zlib-compressed, and an object may run across the
// boundary of two containers. Read: CAN (1, 86), CAN FD (100, 101) and error frames (73, 104);
// other objects are counted and noted in one mark. Written: stored containers of CAN (1) and
// CAN FD (100) objects with nanosecond time stamps.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.h"
#include "core/shared_text.h"
#include "core/sink.h"
#include "formats/byte_stream.h"
#include "formats/log.h"
#include "formats/progress.h"

namespace kv::formats {

// The BLF branch of the import driver. Every failure is wrapped in "{name} · BLF".
Result<Log> read_blf(ByteStream& source, std::string_view name, const Progress& progress,
                     uint64_t total);

struct BlfSkipped {};
// One complete object (from "LOBJ", object_size bytes): a frame, or skipped.
Result<std::variant<Frame, BlfSkipped>> decode_blf_object(std::string_view object,
                                                          uint32_t object_size,
                                                          const SharedText& source);

// The frames with `us` in [from, to] as a BLF file into a seekable sink.
Result<void> write_blf(const std::vector<Frame>& frames, ByteSink& sink, uint64_t from, uint64_t to);

}  // namespace kv::formats
