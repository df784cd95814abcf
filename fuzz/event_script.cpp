// The event-script compiler and runner, as the bench loads and drives a script: compiled with
// its host functions, run for "start", then for a tick and for a received frame with the state
// the runs before left. Every outcome is a value or an error text inside the interpreter's
// limits (a hang shows as a libFuzzer timeout).
#include "bench/scripting.h"
#include "core/shared_text.h"
#include "input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto loaded = kv::bench::load_script(kv::fuzz::text_of(data, size));
  if (!loaded) return 0;
  kv::Frame frame;
  frame.key = {1, 0x123, false};
  frame.us = 2000;
  frame.set_original(2000);
  const uint8_t bytes[] = {1, 2, 3, 4, 5, 6, 7, 8};
  frame.data = kv::Payload(std::span<const uint8_t>(bytes));
  frame.source = kv::SharedText(std::string("fuzz"));
  if (!kv::bench::call_script(*loaded, "start", 0, nullptr)) return 0;
  if (!kv::bench::call_script(*loaded, "tick", 1000, nullptr)) return 0;
  (void)kv::bench::call_script(*loaded, "frame", 2000, &frame);
  return 0;
}
