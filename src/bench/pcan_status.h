// The status of PCAN-Basic calls as errors, and the status bookkeeping of one open PCAN channel;
// the texts and the bookkeeping are the connection runtime's, which the bench's PCAN device shares.
#pragma once

#include <string_view>

#include "bench/pcan_api.h"
#include "core/error.h"
#include "engine/pcan_session.h"

namespace kv::devices {

using engine::check_pcan_status;
using engine::PcanState;

inline std::string_view pcan_status_text(pcan_api::Status status) {
  return engine::pcan_status_text(status);
}

// "PCAN-Basic <text> (0x<eight upper-case hex digits>)".
Error pcan_status_error(pcan_api::Status status);
// Success for 0, else the error above.
Result<void> pcan_status_code(pcan_api::Status status);

}  // namespace kv::devices
