#include "script/script.h"

namespace kv::script {

class Program {};

Result<std::shared_ptr<const Program>> compile(std::string_view, std::span<const HostFunction>) {
  return fail("script interpreter not built yet");
}

Result<Value> run(const Program&, Value, Value) { return fail("script interpreter not built yet"); }

}  // namespace kv::script
