// Opening a test suite: any bytes are refused with a text or recorded. Each input starts from an
// application with no stored runs, so what one input recorded never changes the next.
#include <memory>

#include "app/app.h"
#include "app/suite.h"
#include "engine/clock.h"
#include "input.h"

namespace {

kv::app::App& app() {
  static std::unique_ptr<kv::app::App> a = [] {
    kv::app::StartFlags flags;
    flags.args = {"kelvoran"};
    flags.getenv = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
    return kv::app::new_app(std::move(flags), std::make_shared<kv::engine::ManualClock>());
  }();
  return *a;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kv::app::App& a = app();
  const std::string path =
      kv::fuzz::Scratch::get().write("fuzz.json", kv::fuzz::text_of(data, size));
  if (kv::app::open_suite(a, path)) {
    auto st = a.state.lock();
    st->plans.clear();
    st->cases.clear();
  }
  return 0;
}
