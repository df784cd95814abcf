// The frame CSV: one row per frame with its identity, flags, payload and the decoded values of
// the signals the database defines for it.
//
//   seq,time_s,channel,direction,id,extended,fd,dlc,bytes,data,signals,error,brs,remote
//   0,2.500000,1,Tx,0x180,false,false,8,8,03 E8 00 00 00 00 00 00,"Speed=500 km/h",false,false,false
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/sink.h"
#include "formats/log.h"
#include "records/db.h"

namespace kv::formats {

inline constexpr std::string_view kCsvHeader =
    "seq,time_s,channel,direction,id,extended,fd,dlc,bytes,data,signals,error,brs,remote";

Result<void> write_frame_csv(const Log& log, ByteSink& sink, uint64_t from, uint64_t to,
                             const std::vector<Message>& messages);

// "{name}={value} {unit}", or nothing when the signal is absent from or cannot be decoded in the
// payload (the multiplexing is judged by signal_texts).
std::optional<std::string> signal_text(const Signal& signal, std::span<const uint8_t> payload);
// The texts of the signals present in the frame, in the message's signal order.
std::vector<std::string> signal_texts(const Frame& frame, const Message& message);

// Every `c` replaced by `replacement`.
std::string escape_char(std::string_view text, char c, std::string_view replacement);

}  // namespace kv::formats
