// A saved step-plan run read back: any bytes are a run record or the refusal's text.
#include "input.h"
#include "sequence/verify.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)kv::sequence::verify_run_bytes(kv::fuzz::text_of(data, size));
  return 0;
}
