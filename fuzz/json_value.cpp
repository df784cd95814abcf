// The JSON value reader: any input is a value or an error text; an accepted value written back
// compactly reads again as the same text.
#include <cstdio>
#include <cstdlib>

#include "input.h"
#include "json/reader.h"
#include "json/writer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto v = kv::json::parse(kv::fuzz::text_of(data, size));
  if (!v) return 0;
  const std::string once = kv::json::to_compact(*v);
  auto again = kv::json::parse(once);
  if (!again || kv::json::to_compact(*again) != once) {
    std::fprintf(stderr, "written value does not read back: %s\n", once.c_str());
    std::abort();
  }
  return 0;
}
