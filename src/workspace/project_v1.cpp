#include "workspace/project_v1.h"

#include <array>
#include <optional>

#include "db/dbc_reader.h"
#include "db/merge.h"
#include "records/fields.h"
#include "records/frame_check.h"
#include "records/frame_forms.h"
#include "records/task_forms.h"
#include "records/virtual_test_forms.h"
#include "records/workspace_forms.h"
#include "workspace/paths.h"

namespace kv::workspace {

namespace {

using json::member;

const json::Array* array_member(const json::Value& obj, std::string_view key) {
  const json::Value& v = member(obj, key);
  return v.is_array() ? &v.as_array() : nullptr;
}

std::string text_member(const json::Value& obj, std::string_view key) {
  const json::Value& v = member(obj, key);
  return v.is_string() ? v.as_string() : std::string();
}

bool true_member(const json::Value& obj, std::string_view key) {
  const json::Value& v = member(obj, key);
  return v.is_bool() && v.as_bool();
}

// A non-negative integer below the table's length picks its entry; anything else the default.
template <class T, size_t N>
T table_entry(const json::Value& obj, std::string_view key, const std::array<T, N>& table,
              T fallback) {
  const json::Value& v = member(obj, key);
  if (v.is_uint() && v.as_uint() < N) return table[v.as_uint()];
  return fallback;
}

constexpr std::array<std::string_view, 4> kDirs = {"", "Rx", "Tx", "?"};
constexpr std::array<std::string_view, 5> kFormats = {"", "std", "ext", "fd", "can"};
constexpr std::array<unsigned, 3> kHeights = {24, 30, 36};
constexpr std::array<unsigned, 4> kMappings = {1, 2, 3, 4};
constexpr std::array<unsigned, 4> kBitRates = {125, 250, 500, 1000};
constexpr std::array<unsigned, 4> kDataRates = {2000, 4000, 8000, 10000};

// The motor pair's settings when the file has none.
engine::Config default_config() {
  engine::Config c;
  c.target = 1500;
  c.step = 100;
  c.period = 10;
  c.timeout = 100;
  c.first = 10;
  return c;
}

json::Value simulation_config(const json::Value& root) {
  const json::Array* sim = array_member(root, "simulation");
  if (!sim || sim->size() != 6) return write_engine_config_json(default_config());
  const json::Array& e = *sim;
  return json::Object{{"target", e[0]},
                      {"period", e[1]},
                      {"step", e[2]},
                      {"timeout", e[3]},
                      {"first", e[4]},
                      {"mute", e[5]},
                      {"interrupt", json::Value(false)}};
}

json::Value filter_object(const json::Value& root) {
  const json::Value& channel = member(root, "channel");
  const json::Value& view = member(root, "view");
  return json::Object{
      {"query", json::Value(text_member(root, "query"))},
      {"data", json::Value(text_member(root, "pattern"))},
      {"channel", channel.is_uint() ? channel : json::Value(0u)},
      {"dir", json::Value(table_entry(root, "direction", kDirs, std::string_view()))},
      {"format", json::Value(table_entry(root, "format", kFormats, std::string_view()))},
      {"view", view.is_uint() ? view : json::Value(0u)},
      {"errors", json::Value(true_member(root, "errors"))},
  };
}

json::Value port_object(const json::Value& root) {
  return json::Object{
      {"channel", json::Value(table_entry(root, "mapping", kMappings, 1u))},
      {"rate", json::Value(table_entry(root, "bitRate", kBitRates, 500u))},
      {"data_rate", json::Value(table_entry(root, "dataRate", kDataRates, 2000u))},
      {"port", json::Value(0u)},
      {"mode", json::Value("monitor")},
      {"fd", json::Value(true_member(root, "fd"))},
  };
}

Result<void> read_databases(const json::Value& root, std::string_view folder, Db& db) {
  const json::Array* list = array_member(root, "databases");
  if (!list) return {};
  for (const json::Value& entry : *list) {
    Db part = KV_TRY(read_db_entry(entry));
    if (std::string path = text_member(entry, "path"); !path.empty()) {
      std::string joined = join_folder(folder, path);
      part.files.push_back(joined);
      // The reader refuses a text without messages, so a first message exists.
      part.bindings[part.messages.front().key.channel] = {joined};
    }
    KV_CHECK(merge::rebuild_db(db, std::move(part), true));
  }
  return {};
}

Result<void> mark_tentative(const json::Value& root, Db& db) {
  const json::Array* list = array_member(root, "tentative");
  if (!list) return {};
  for (const json::Value& entry : *list) {
    Key key = KV_TRY(read_project_key(member(entry, "key")));
    const json::Value& name = member(entry, "name");
    for (Message& m : db.messages) {
      if (!(m.key == key)) continue;
      if (name.is_string())
        for (Signal& s : m.fields)
          if (s.name == name.as_string()) s.tentative = true;
      break;  // only the first message with this key
    }
  }
  return {};
}

Result<json::Value> read_curves(const json::Value& root) {
  json::Array traces;
  if (const json::Array* list = array_member(root, "curves")) {
    for (const json::Value& entry : *list) {
      Db part = KV_TRY(read_db_entry(entry));
      const Message& first = part.messages.front();
      if (first.fields.empty()) return fail("空曲线");
      Trace t{first.key, first.fields.front(), member(entry, "temporary") == json::Value(true)};
      traces.push_back(write_trace_json(t));
    }
  }
  return json::Value(std::move(traces));
}

Result<json::Value> read_templates(const json::Value& root) {
  json::Array tasks;
  if (const json::Array* list = array_member(root, "templates")) {
    for (const json::Value& entry : *list) {
      Key key = KV_TRY(read_project_key(member(entry, "frame")));
      json::Value copy = entry;
      copy["key"] = write_key_json(key);
      if (const json::Value& trigger = member(entry, "trigger"); trigger.is_array()) {
        Key t = KV_TRY(read_project_key(trigger));
        copy["trigger"] = write_key_json(t);
      }
      Task task = KV_TRY(read_task_json(copy));
      tasks.push_back(write_task_json(task));
    }
  }
  return json::Value(std::move(tasks));
}

}  // namespace

Result<void> check_stored_key(const Key& key) {
  // The frame check holds the texts of both rules; an empty classic frame passes the others.
  Frame probe;
  probe.key = key;
  return check_frame(probe);
}

Result<Key> read_project_key(const json::Value& v) {
  Key key = KV_TRY(key_from_triple(v));
  KV_CHECK(check_stored_key(key));
  return key;
}

Result<Db> read_db_entry(const json::Value& entry) {
  const json::Value& text = member(entry, "dbc");
  if (!text.is_string()) return fail("缺少定义");
  uint16_t channel = KV_TRY(records::read_json<uint16_t>(member(entry, "channel")));
  return dbc::read_dbc(text.as_string(), channel);
}

void append_warnings(Db& db, const json::Array& warnings) {
  for (const json::Value& w : warnings)
    if (w.is_string()) db.warnings.push_back(w.as_string());
}

Result<ProjectUi> read_project_ui(const json::Value& root, std::string_view folder) {
  ProjectUi out;
  KV_CHECK(read_databases(root, folder, out.db));
  if (const json::Array* w = array_member(root, "warnings")) append_warnings(out.db, *w);
  KV_CHECK(mark_tentative(root, out.db));
  json::Value traces = KV_TRY(read_curves(root));
  json::Value templates = KV_TRY(read_templates(root));

  json::Value ui = json::Value::object();
  ui["seq"] = member(root, "selected");
  ui["traces"] = std::move(traces);
  ui["templates"] = std::move(templates);
  ui["config"] = simulation_config(root);
  ui["separate"] = member(root, "separate");
  ui["b"] = member(root, "cursorB");
  ui["left"] = member(root, "left");
  ui["right"] = member(root, "right");
  ui["filter"] = filter_object(root);
  ui["height"] = json::Value(table_entry(root, "height", kHeights, 26u));
  ui["directory"] = json::Value(text_member(root, "directory"));
  ui["port"] = port_object(root);
  if (const json::Array* test = array_member(root, "test"); test && test->size() == 4) {
    ui["caseIndex"] = (*test)[0];
    ui["target"] = (*test)[1];
    ui["deadline"] = (*test)[2];
    ui["custom"] = (*test)[3];
  }
  out.ui = std::move(ui);
  return out;
}

}  // namespace kv::workspace
