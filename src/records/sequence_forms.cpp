#include "records/sequence_forms.h"

#include <utility>

namespace kv {

namespace {

template <class S> Result<sequence::Snapshot> read_whole(S source) {
  json::Reader<S> r{std::move(source)};
  r.limit_values(records::kSavedRunStepValues, std::string(records::kSavedRunInvalid));
  return records::read_whole_document<sequence::Snapshot>(r);
}

}  // namespace

// A report of exactly `limit` bytes still reads: the bound fails only when a byte beyond it
// exists, which bytes in memory show at once.
Result<sequence::Snapshot> read_snapshot_json(std::string_view bytes, const SizeLimit& limit) {
  if (bytes.size() > limit.bytes) return fail(limit.message);
  return read_whole(json::BufferSource(bytes));
}

Result<sequence::Snapshot> read_snapshot_json(json::FileSource file, const SizeLimit& limit) {
  file.set_bound({limit.bytes, limit.message});
  return read_whole(std::move(file));
}

std::string write_snapshot_json(const sequence::Snapshot& snap) {
  return records::to_compact(snap);
}

Result<sequence::Plan> read_sequence_plan_json(const json::Value& v) {
  return records::read_json<sequence::Plan>(v);
}

json::Value write_sequence_step_json(const sequence::Step& s) { return records::to_value(s); }
json::Value write_run_json(const sequence::Run& r) { return records::to_value(r); }
json::Value write_result_row_json(const sequence::ResultRow& r) { return records::to_value(r); }

}  // namespace kv
