// The embedded demo log "motor_run.asc": a VCU commanding an MCU on channel 1 (0x180 Tx, answers
// on 0x181), with status frames 0x201, 0x280 and 0x310 (0x321 on channel 2 every fifth cycle),
// 18 s long, with four marks and a 90 ms gap of 0x181 (the response timeout). The one generator
// of this log: the motor demo project reads it from here.
#pragma once

#include <string_view>

#include "core/error.h"
#include "formats/log.h"

namespace kv::formats {

// The demo log's name: its frames need no note when exported.
inline constexpr std::string_view kDemoLogName = "motor_run.asc";

// The demo log's text, in the ASC dialect with CR LF line ends (9,002 lines). The motor speed on
// 0x181 follows each command with a first-order lag: the state, in floating point, moves 6.5 % of
// the way to the command once per 10 ms cycle, and every 0x181 frame carries the state of its
// cycle before that move, rounded (0, 65, 126, 183 after the step to 1000 rpm).
std::string_view demo_log_text();

// The demo log read through the ASC rules under the name "motor_run.asc": 8,997 frames, 4 marks.
Result<Log> load_log();

}  // namespace kv::formats
