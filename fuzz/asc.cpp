// The ASC text path (ASC and candump lines alike, as an import reads a text file): any bytes are a
// log or an error text, the same whether read whole or in slices.
#include "input.h"
#include "log_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kv::fuzz::read_both_ways(kv::formats::LogFormat::Asc, kv::fuzz::text_of(data, size), "fuzz.asc");
  return 0;
}
