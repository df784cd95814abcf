// The PCAP reader (SocketCAN link types): any bytes are a log or an error text, the same whether
// read whole or in slices.
#include "input.h"
#include "log_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kv::fuzz::read_both_ways(kv::formats::LogFormat::Pcap, kv::fuzz::text_of(data, size),
                           "fuzz.pcap");
  return 0;
}
