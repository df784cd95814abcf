#include "records/task_forms.h"

namespace kv {

Result<Task> read_task_json(const json::Value& v) { return records::read_json<Task>(v); }
Result<std::vector<Task>> read_task_list(const json::Value& v) {
  return records::read_json<std::vector<Task>>(v);
}
Result<std::vector<Node>> read_node_list(const json::Value& v) {
  return records::read_json<std::vector<Node>>(v);
}

json::Value write_formula_json(const Formula& f) { return records::to_value(f); }
json::Value write_task_json(const Task& t) { return records::to_value(t); }
json::Value write_match_json(const Match& m) { return records::to_value(m); }

}  // namespace kv
