// The connection runtime's hardware channel on a real PCAN-Basic session: the runtime's opener
// opens the channel with the bench's loader and reads it through the same four operations.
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
