// Classic PCAP captures with the SocketCAN link type (227), in both byte orders and both time
// resolutions. Records carry no channel and no direction: frames go to channel 1 with direction
// "?", and the log gets a mark at 0 that says so.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/error.h"
#include "formats/byte_stream.h"
#include "formats/log.h"
#include "formats/progress.h"

namespace kv::formats {

Result<Log> read_pcap(ByteStream& source, std::string_view name, const Progress& progress,
                      uint64_t total);

}  // namespace kv::formats
