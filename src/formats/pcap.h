// Classic PCAP captures with the SocketCAN link type (227), in both byte orders and both time
// resolutions. Records carry no channel and no direction: frames go to channel 1 with direction
// "?", and the log gets a mark at 0 that says so.
//
// A small source is read record by record, with progress before each. A large one (as the read
// options say) is walked header to header first, which counts its records for the frame list and
// cuts them into slices; the slices are decoded on workers, joined in file order with progress
// after each, and the log is indexed once. Either way the log, or the first failure, is the same.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/error.h"
#include "formats/byte_stream.h"
#include "formats/log.h"
#include "formats/progress.h"
#include "formats/read_options.h"

namespace kv::formats {

Result<Log> read_pcap(ByteStream& source, std::string_view name, const Progress& progress,
                      uint64_t total, const ReadOptions& options = {});

// pcapng, the successor format that capture tools write by default, is not read. Detection hands
// it to read_pcap whatever its name, and read_pcap refuses it with the file's name:
//   "{name} · 不支持 pcapng 格式，请另存为 pcap"
// Its files open with a section header block: the block type 0A 0D 0D 0A and, at offset 8, the
// byte-order magic 0x1A2B3C4D in either order (a text file does not start so).
bool pcapng_signature(std::string_view first_bytes);

}  // namespace kv::formats
