// BLF, the binary logging format: a file header, then objects; frame objects normally sit inside
// container objects whose payload is stored or zlib-compressed, and an object may run across the
// boundary of two containers. Read: CAN (1, 86), CAN FD (100, 101) and error frames (73, 104);
// other objects are counted and noted in one mark. Written: stored containers of CAN (1) and
// CAN FD (100) objects with nanosecond time stamps. The object types are named below.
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
#include "formats/read_options.h"

namespace kv::formats {

// The object types (the type field of an object header) that the reader decodes or the writer
// writes.
inline constexpr uint32_t kBlfCanMessage = 1;        // CAN frame, 8 data bytes
inline constexpr uint32_t kBlfLogContainer = 10;     // stored or zlib-compressed run of objects
inline constexpr uint32_t kBlfCanErrorExt = 73;      // CAN error frame
inline constexpr uint32_t kBlfCanMessage2 = 86;      // CAN frame, second form
inline constexpr uint32_t kBlfCanFdMessage = 100;    // CAN FD frame, 64 data bytes
inline constexpr uint32_t kBlfCanFdMessage64 = 101;  // CAN FD frame, 64-byte form
inline constexpr uint32_t kBlfCanFdError64 = 104;    // CAN FD error frame, 64-byte form

// The BLF branch of the import driver. Every failure is wrapped in "{name} · BLF". A large source
// has its containers inflated and decoded on many threads, joined in order: the same log.
Result<Log> read_blf(ByteStream& source, std::string_view name, const Progress& progress,
                     uint64_t total, const ReadOptions& options = {});

struct BlfSkipped {};
// One complete object (from "LOBJ", object_size bytes): a frame, or skipped. CAN FD payloads are
// carved from `arena` when one is given. A CAN FD 64 object that ends before the data its
// valid-byte count gives (and has no extension area) reads the bytes it holds and zeros for the
// rest, and sets `zeros_added`; the reader notes such frames in one mark of the log.
Result<std::variant<Frame, BlfSkipped>> decode_blf_object(std::string_view object,
                                                          uint32_t object_size,
                                                          const SharedText& source,
                                                          PayloadArena* arena = nullptr,
                                                          bool* zeros_added = nullptr);

// The frames with `us` in [from, to] as a BLF file into a seekable sink.
Result<void> write_blf(const std::vector<Frame>& frames, ByteSink& sink, uint64_t from,
                       uint64_t to);

}  // namespace kv::formats
