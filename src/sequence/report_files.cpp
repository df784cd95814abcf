#include "sequence/report_files.h"

#include "json/reader.h"

namespace kv::sequence {

Result<json::Value> read_json_document(const std::string& path, uint64_t limit,
                                       std::string_view over, const json::Keep* keep,
                                       TreeBudget budget) {
  json::FileSource file =
      KV_TRY(json::FileSource::open(path, json::FileSource::Bound{limit, std::string(over)}));
  json::Reader<json::FileSource> reader{std::move(file)};
  reader.limit_values(budget.values, std::string(budget.over));
  json::Value v = KV_TRY(keep ? reader.parse_value(*keep) : reader.parse_value());
  KV_CHECK(reader.end());
  return v;
}

Result<void> check_written_size(std::string_view text, uint64_t limit, std::string_view over) {
  if (text.size() > limit) return fail(std::string(over));
  return {};
}

}  // namespace kv::sequence
