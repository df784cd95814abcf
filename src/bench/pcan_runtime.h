// The connection runtime's session seam over a real PCAN-Basic channel: the runtime's opener
// opens a `PcanChannel` with the bench's loader and drives it through the same four operations.
#pragma once

#include <string>
#include <vector>

#include "engine/pcan_session.h"

namespace kv::devices {

// Opens a connect's port from the system library folders.
engine::PcanOpener runtime_pcan_opener();
// Opens from the given candidate paths of the PCAN-Basic library (tests pass the fake's).
engine::PcanOpener runtime_pcan_opener(std::vector<std::string> library);

}  // namespace kv::devices
