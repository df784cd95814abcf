#include "records/sequence.h"

#include <optional>
#include <utility>

namespace kv {

namespace {

// Counts the bytes pulled from the inner source and ends the input with the caller's text once
// the bound is passed, so a huge report never fills memory. A report of exactly `limit` bytes
// still reads: the bound fails only when a byte beyond it exists.
template <class S>
class LimitedSource {
 public:
  // `over` outlives the reader, so the bound is seen even where the reader treats the end of
  // input as success (after the document's value).
  LimitedSource(S inner, const SizeLimit& limit, std::optional<Error>& over)
      : inner_(std::move(inner)), limit_(&limit), over_(&over) {}
  std::string_view chunk() {
    if (*over_) return {};
    std::string_view c = pending_.empty() ? inner_.chunk() : std::exchange(pending_, {});
    if (c.empty()) return c;
    uint64_t room = limit_->bytes - count_;
    if (c.size() > room) {
      if (room == 0) {
        *over_ = Error(limit_->message);
        return {};
      }
      pending_ = c.substr(room);
      c = c.substr(0, room);
    }
    count_ += c.size();
    return c;
  }
  const Error* failure() const { return *over_ ? &**over_ : inner_.failure(); }

 private:
  S inner_;
  const SizeLimit* limit_;
  std::optional<Error>* over_;
  uint64_t count_ = 0;
  std::string_view pending_;  // the part of a chunk past the bound, held back
};

template <class S>
Result<sequence::Snapshot> read_whole(S source, const SizeLimit& limit) {
  std::optional<Error> over;
  json::Reader<LimitedSource<S>> r{LimitedSource<S>(std::move(source), limit, over)};
  auto snap = records::read_json<sequence::Snapshot>(r);
  Result<void> end = snap ? r.end() : Result<void>();
  if (over) return fail(*over);
  if (!snap) return fail(std::move(snap).error());
  KV_CHECK(end);
  return snap;
}

}  // namespace

Result<sequence::Snapshot> read_snapshot_json(std::string_view bytes, const SizeLimit& limit) {
  return read_whole(json::BufferSource(bytes), limit);
}

Result<sequence::Snapshot> read_snapshot_json(json::FileSource file, const SizeLimit& limit) {
  return read_whole(std::move(file), limit);
}

std::string write_snapshot_json(const sequence::Snapshot& snap) { return records::to_compact(snap); }

Result<sequence::Plan> read_sequence_plan_json(const json::Value& v) {
  return records::read_json<sequence::Plan>(v);
}
Result<sequence::Step> read_sequence_step_json(const json::Value& v) {
  return records::read_json<sequence::Step>(v);
}

json::Value write_sequence_plan_json(const sequence::Plan& p) { return records::to_value(p); }
json::Value write_sequence_step_json(const sequence::Step& s) { return records::to_value(s); }
json::Value write_target_json(const sequence::Target& t) { return records::to_value(t); }
json::Value write_run_json(const sequence::Run& r) { return records::to_value(r); }
json::Value write_result_row_json(const sequence::ResultRow& r) { return records::to_value(r); }

}  // namespace kv
