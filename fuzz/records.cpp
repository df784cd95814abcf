// The record readers from JSON text: the first byte picks a record, the rest is its document.
// An accepted record written back compactly reads again and writes the same text.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "input.h"
#include "json/reader.h"
#include "records/bench_report_forms.h"
#include "records/bench_request_forms.h"
#include "records/db_forms.h"
#include "records/engine_status_forms.h"
#include "records/fields.h"
#include "records/frame_forms.h"
#include "records/live_test_forms.h"
#include "records/sequence_forms.h"
#include "records/task_forms.h"
#include "records/virtual_test_forms.h"
#include "records/wire_forms.h"
#include "records/workspace_forms.h"

namespace {

template <class R> void read_one(std::string_view text) {
  // Both ways in: the tree of request arguments and the streaming reader of files. They need not
  // agree (the streaming reader skips unknown fields without checking their encoding, a parsed
  // object has lost a duplicated key), so only what they do with the input is checked here.
  if (auto tree = kv::json::parse(text)) (void)kv::records::read_json<R>(*tree);
  auto streamed = kv::records::read_document<R>(text);
  if (!streamed) return;
  const std::string once = kv::records::to_compact(*streamed);
  auto again = kv::records::read_document<R>(once);
  if (!again || kv::records::to_compact(*again) != once) {
    std::fprintf(stderr, "written record does not read back: %s\n%s\n", once.c_str(),
                 again ? "" : again.error().joined().c_str());
    std::abort();
  }
}

using Reader = void (*)(std::string_view);
constexpr Reader kReaders[] = {
    read_one<kv::Frame>,
    read_one<kv::Key>,
    read_one<kv::Db>,
    read_one<kv::Message>,
    read_one<kv::Task>,
    read_one<kv::Node>,
    read_one<kv::Wire>,
    read_one<kv::Assets>,
    read_one<kv::Filter>,
    read_one<kv::Trace>,
    read_one<kv::Window>,
    read_one<kv::engine::Config>,
    read_one<kv::Case>,
    read_one<kv::sequence::Plan>,
    read_one<kv::live_test::Plan>,
    read_one<kv::live_test::Report>,
    read_one<kv::devices::Config>,
    read_one<kv::replay::Config>,
    read_one<kv::j1939::Config>,
    read_one<kv::engine::EngineStatus>,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  constexpr size_t n = sizeof(kReaders) / sizeof(kReaders[0]);
  kReaders[data[0] % n](kv::fuzz::text_of(data + 1, size - 1));
  return 0;
}
