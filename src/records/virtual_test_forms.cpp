#include "records/virtual_test_forms.h"

namespace kv {

Result<engine::Config> read_engine_config_json(const json::Value& v) {
  return records::read_json<engine::Config>(v);
}
Result<Case> read_case_json(const json::Value& v) { return records::read_json<Case>(v); }
Result<Outcome> read_outcome_json(const json::Value& v) { return records::read_json<Outcome>(v); }

json::Value write_engine_config_json(const engine::Config& c) { return records::to_value(c); }
json::Value write_case_json(const Case& c) { return records::to_value(c); }
json::Value write_outcome_json(const Outcome& o) { return records::to_value(o); }

}  // namespace kv
