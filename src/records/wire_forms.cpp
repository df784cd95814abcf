#include "records/wire_forms.h"

namespace kv {

Result<Fault> read_fault_json(const json::Value& v) { return records::read_json<Fault>(v); }
Result<Mode> read_mode_json(const json::Value& v) { return records::read_json<Mode>(v); }
Result<std::optional<Detail>> read_optional_detail_json(const json::Value& v) {
  return records::read_json<std::optional<Detail>>(v);
}
Result<Timing> read_timing_json(const json::Value& v) { return records::read_json<Timing>(v); }
Result<Port> read_port_json(const json::Value& v) { return records::read_json<Port>(v); }

json::Value write_fault_json(Fault f) { return records::to_value(f); }
json::Value write_mode_json(Mode m) { return records::to_value(m); }
json::Value write_field_json(Field f) { return records::to_value(f); }
json::Value write_timing_json(const Timing& t) { return records::to_value(t); }
json::Value write_probe_json(const Probe& p) { return records::to_value(p); }
json::Value write_proof_json(const Proof& p) { return records::to_value(p); }
json::Value write_wire_json(const Wire& w) { return records::to_value(w); }
json::Value write_attempt_json(const Attempt& a) { return records::to_value(a); }
json::Value write_attempt_list_json(const std::vector<Attempt>& attempts) {
  return records::to_value(attempts);
}

}  // namespace kv
