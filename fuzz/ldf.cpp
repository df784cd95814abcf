// The LDF reader: any text is a LIN description or an error text.
#include "input.h"
#include "protocols/lin/ldf_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)kv::lin::read_ldf(kv::fuzz::text_of(data, size));
  return 0;
}
