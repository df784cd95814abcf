#include "script/script.h"

#include <array>

#include "script/machine.h"
#include "script/parser.h"

namespace kv::script {

Result<std::shared_ptr<const Program>> compile(std::string_view source,
                                               std::span<const HostFunction> hosts) {
  return parse_program(source, hosts);
}

Result<Value> run(const Program& program, Value state, Value event) {
  // Room for the top level and the deepest chain of calls, fixed before the run so that slots
  // never move while the interpreter holds them.
  const size_t need = program.top_frame + Limits::call_depth * program.max_function_frame;
  std::array<Value, 16> small;
  std::vector<Value> large;
  Value* stack = small.data();
  if (need > small.size()) {
    large.resize(need);
    stack = large.data();
  }
  stack[0] = std::move(state);
  stack[1] = std::move(event);
  Machine m(program, stack, std::max(need, small.size()));
  return m.run_top();
}

}  // namespace kv::script
