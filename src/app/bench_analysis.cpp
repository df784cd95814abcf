#include "app/bench_analysis.h"

#include <limits>
#include <string>

#include "app/args.h"
#include "protocols/diagnostics/log_analysis.h"
#include "protocols/j1939/log_analysis.h"
#include "protocols/lin/ldf_reader.h"
#include "protocols/lin/schedule.h"
#include "records/bench_request_forms.h"
#include "records/frame_forms.h"
#include "records/ldf.h"
#include "workspace/discovery.h"

namespace kv::app {

namespace {

// The most cycles a schedule request may ask for.
constexpr uint64_t kMaxCycleArg = 10'000;

// The LDF text of "source"; "缺少 LDF" when absent or not a text.
Result<std::string_view> ldf_source(const json::Value& arg) {
  const json::Value* source = arg.find("source");
  if (!source || !source->is_string()) return fail("缺少 LDF");
  return std::string_view(source->as_string());
}

}  // namespace

Result<json::Value> handle_bench_ldf(Request& req) {
  const Ldf ldf = KV_TRY(lin::read_ldf(KV_TRY(ldf_source(req.arg))));
  return lin::write_ldf_json(ldf);
}

Result<json::Value> handle_bench_lin_schedule(Request& req) {
  const json::Value& arg = req.arg;
  const Ldf ldf = KV_TRY(lin::read_ldf(KV_TRY(ldf_source(arg))));
  const std::optional<uint64_t> cycles = arg_opt_u64(arg, "cycles");
  if (!cycles || *cycles > kMaxCycleArg) return fail("调度次数无效");
  const std::map<std::string, uint64_t> values = KV_TRY(lin::read_lin_values(arg.find("values")));
  const std::optional<std::string> table = arg_opt_text(arg, "schedule");
  return lin::run_schedule(ldf, table, static_cast<uint32_t>(*cycles), values);
}

Result<json::Value> handle_bench_decode(Request& req) {
  const Key tx = KV_TRY(read_key_json(arg_value(req.arg, "tx")));
  const Key rx = KV_TRY(read_key_json(arg_value(req.arg, "rx")));
  return diagnostics::decode_diagnostics(req.state->slate.workspace.log, tx, rx);
}

Result<json::Value> handle_bench_j1939_decode(Request& req) {
  return j1939::decode_j1939(req.state->slate.workspace.log);
}

// A bad "from" or "to" counts as absent: the whole log.
Result<json::Value> handle_bench_discover(Request& req) {
  const json::Value& arg = req.arg;
  const Key key = KV_TRY(read_key_json(arg_value(arg, "key")));
  const uint64_t from = arg_opt_u64(arg, "from").value_or(0);
  const uint64_t to = arg_opt_u64(arg, "to").value_or(std::numeric_limits<uint64_t>::max());
  return workspace::discover_signals(req.state->slate.workspace.log, key, from, to);
}

}  // namespace kv::app
