// The DBC reader: any text is a database or an error text.
#include "db/dbc_reader.h"
#include "input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)kv::dbc::read_dbc(kv::fuzz::text_of(data, size), 1);
  return 0;
}
