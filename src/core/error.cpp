#include "core/error.h"

#include <cstdio>

namespace kv {

std::string internal_text(const Error& e) {
  return std::string(kInternalError) + ": " + e.joined();
}

void log_internal(std::string_view where, const Error& e) {
  // One line on standard error: the place that met it, then the chain.
  std::fprintf(stderr, "kelvoran: %.*s: %s\n", static_cast<int>(where.size()), where.data(),
               internal_text(e).c_str());
}

}  // namespace kv
