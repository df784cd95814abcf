// The SLCAN line parser: every line an adapter could send (without its CR) is a frame or an
// error text.
#include "bench/slcan.h"
#include "core/shared_text.h"
#include "input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const kv::SharedText source(std::string("SLCAN"));
  std::string_view rest = kv::fuzz::text_of(data, size);
  uint64_t now = 0;
  for (;;) {
    const size_t cr = rest.find('\r');
    (void)kv::devices::parse_slcan_line(rest.substr(0, cr), 1, now += 1000, source);
    if (cr == std::string_view::npos) break;
    rest.remove_prefix(cr + 1);
  }
  return 0;
}
