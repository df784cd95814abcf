// The candump line parser, one line at a time as the text path hands them over.
#include <optional>

#include "core/shared_text.h"
#include "formats/candump.h"
#include "formats/line_reader.h"
#include "input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const kv::SharedText source(std::string("fuzz.log"));
  std::string_view rest = kv::fuzz::text_of(data, size);
  std::optional<uint64_t> start;
  uint64_t latest = 0;
  while (!rest.empty()) {
    const size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    kv::PayloadArena arena;
    auto f = kv::formats::read_candump_line(kv::formats::clean_line(line), start, latest, source,
                                            (line.size() & 1) ? &arena : nullptr);
    if (f) latest = f->us;
  }
  return 0;
}
