#include "records/live_test_forms.h"

namespace kv {

Result<live_test::Plan> read_live_plan_json(const json::Value& v) {
  return records::read_json<live_test::Plan>(v);
}

json::Value write_live_plan_json(const live_test::Plan& p) { return records::to_value(p); }
json::Value write_live_step_json(const live_test::Step& s) { return records::to_value(s); }

}  // namespace kv
