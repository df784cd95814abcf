#include "bench/pcan_status.h"

namespace kv::devices {

// The runtime's masks and the driver's bits must name the same flags.
static_assert(engine::kPcanOverrun == pcan_api::kOverrunBits);
static_assert(engine::kPcanTolerated == pcan_api::kBusAndOverrunBits);

Error pcan_status_error(pcan_api::Status status) { return Error(engine::pcan_error_text(status)); }

Result<void> pcan_status_code(pcan_api::Status status) {
  if (status != 0) return fail(pcan_status_error(status));
  return {};
}

}  // namespace kv::devices
