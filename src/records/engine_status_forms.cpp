#include "records/engine_status_forms.h"

namespace kv {

json::Value write_job_json(const engine::JobStatus& j) { return records::to_value(j); }
json::Value write_motor_json(const engine::MotorStatus& m) { return records::to_value(m); }
json::Value write_engine_json(const engine::EngineStatus& e) { return records::to_value(e); }

}  // namespace kv
