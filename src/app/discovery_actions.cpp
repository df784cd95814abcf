#include "app/discovery_actions.h"

#include <limits>

#include "app/args.h"
#include "records/frame_forms.h"
#include "workspace/discovery.h"

namespace kv::app {

Result<json::Value> handle_bench_discover(App& app, const json::Value& arg) {
  auto st = app.state.lock();
  if (st->reviewing() || app.testing.load()) return fail("请先退出证据回看或虚拟测试");
  const Key key = KV_TRY(read_key_json(arg_value(arg, "key")));
  const uint64_t from = arg_opt_u64(arg, "from").value_or(0);
  const uint64_t to = arg_opt_u64(arg, "to").value_or(std::numeric_limits<uint64_t>::max());
  return workspace::discover_signals(st->slate.workspace.log, key, from, to);
}

}  // namespace kv::app
