/*
 * Feeds old-style project JSON to read_project_ui and checks the database and the ui tree that
 * come back. Most cases go through convert, which parses a literal and hands it over with a folder
 * for relative DBC paths. Some results are then read back with read_trace_json and read_task_json,
 * which shows that the converted entries have the form those readers accept. The last test takes
 * the longer way through open_project, with real files in a scratch folder, so log reading and
 * path joining are exercised too.
 */
#include "workspace/project_v1.h"

#include <gtest/gtest.h>

#include "json/reader.h"
#include "json/writer.h"
#include "records/task_forms.h"
#include "records/workspace_forms.h"
#include "workspace/project.h"
#include "workspace/project_helpers.h"

namespace kv::workspace {
namespace {

using namespace test;

// A parse failure is recorded without ending the test, and a default Value is returned, so a
// mistyped literal shows up here as well as in the conversion that follows.
json::Value parse(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_THAT(v, Succeeds()) << text;
  return v ? *v : json::Value();
}

// Yields a complete JSON string literal, quotes included and line breaks escaped, so callers
// splice it straight after "dbc": without adding quotes of their own.
std::string dbc_json(std::string_view dbc) {
  return json::to_compact(json::Value(std::string(dbc)));
}

Result<ProjectUi> convert(std::string_view text, std::string_view folder = "/proj") {
  return read_project_ui(parse(text), folder);
}

// The whole ui is compared as compact text, so a key added, dropped or renamed in the defaults
// fails here, not only a changed value.
TEST(ProjectV1, AFileWithoutKeysGivesTheDefaults) {
  auto r = convert("{}");
  ASSERT_THAT(r, Succeeds());
  EXPECT_EQ(r->db, Db{});
  EXPECT_EQ(
      json::to_compact(r->ui),
      R"({"b":null,"config":{"first":10,"interrupt":false,"mute":false,"period":10,"step":100,)"
      R"("target":1500,"timeout":100},"directory":"","filter":{"channel":0,"data":"","dir":"",)"
      R"("errors":false,"format":"","query":"","view":0},"height":26,"left":null,"port":)"
      R"({"channel":1,"data_rate":2000,"fd":false,"mode":"monitor","port":0,"rate":500},)"
      R"("right":null,"separate":null,"seq":null,"templates":[],"traces":[]})");
}

// Wrong types and out-of-range indices fall back to the default instead of failing the conversion.
// Rates are stored as table indices: bitRate 3 gives 1000, while 4 is past the end and gives 500.
// mapping counts from zero, so 2 becomes channel 3. The simulation array is positional (target,
// period, step, timeout, first, mute) and is used only at exactly six elements; its elements are
// copied as they are, so null or a string survives.
TEST(ProjectV1, LooseKeysAndTableIndices) {
  struct Case {
    std::string root;
    std::string pointer;  // "a.b"
    std::string expected;
  } cases[] = {
      {R"({"bitRate":3})", "port.rate", "1000"},
      {R"({"bitRate":4})", "port.rate", "500"},
      {R"({"bitRate":-1})", "port.rate", "500"},
      {R"({"bitRate":2.0})", "port.rate", "500"},
      {R"({"bitRate":"1"})", "port.rate", "500"},
      {R"({"dataRate":3,"mapping":2,"fd":true})", "port",
       R"({"channel":3,"data_rate":10000,"fd":true,"mode":"monitor","port":0,"rate":500})"},
      {R"({"fd":1})", "port.fd", "false"},
      {R"({"direction":0})", "filter.dir", R"("")"},
      {R"({"direction":3})", "filter.dir", R"("?")"},
      {R"({"format":4})", "filter.format", R"("can")"},
      {R"({"format":5})", "filter.format", R"("")"},
      {R"({"height":2})", "height", "36"},
      {R"({"height":3})", "height", "26"},
      {R"({"query":"181","pattern":"B? ??","channel":2,"view":1,"errors":true})", "filter",
       R"({"channel":2,"data":"B? ??","dir":"","errors":true,"format":"","query":"181","view":1})"},
      {R"({"query":5,"channel":-2,"view":"1","errors":1})", "filter",
       R"({"channel":0,"data":"","dir":"","errors":false,"format":"","query":"","view":0})"},
      {R"({"selected":12,"separate":[1],"cursorB":7,"left":0.5,"right":"x","directory":"/d"})",
       "seq", "12"},
      {R"({"selected":12,"separate":[1],"cursorB":7,"left":0.5,"right":"x","directory":"/d"})",
       "separate", "[1]"},
      {R"({"selected":12,"separate":[1],"cursorB":7,"left":0.5,"right":"x","directory":"/d"})", "b",
       "7"},
      {R"({"selected":12,"separate":[1],"cursorB":7,"left":0.5,"right":"x","directory":"/d"})",
       "left", "0.5"},
      {R"({"selected":12,"separate":[1],"cursorB":7,"left":0.5,"right":"x","directory":"/d"})",
       "right", R"("x")"},
      {R"({"selected":12,"separate":[1],"cursorB":7,"left":0.5,"right":"x","directory":"/d"})",
       "directory", R"("/d")"},
      {R"({"directory":3})", "directory", R"("")"},
      {R"({"simulation":[1,2,3,4,5,6]})", "config",
       R"({"first":5,"interrupt":false,"mute":6,"period":2,"step":3,"target":1,"timeout":4})"},
      {R"({"simulation":["a",null,3,4,5,true]})", "config",
       R"({"first":5,"interrupt":false,"mute":true,"period":null,"step":3,"target":"a","timeout":4})"},
      {R"({"simulation":[1,2,3,4,5]})", "config.target", "1500"},
      {R"({"simulation":[1,2,3,4,5,6,7]})", "config.target", "1500"},
      {R"({"test":[1,"t",3,false]})", "caseIndex", "1"},
      {R"({"test":[1,"t",3,false]})", "target", R"("t")"},
      {R"({"test":[1,"t",3,false]})", "custom", "false"},
  };
  for (const Case& c : cases) {
    auto r = convert(c.root);
    ASSERT_THAT(r, Succeeds()) << c.root;
    json::Value v = r->ui;
    size_t at = 0;
    std::string p = c.pointer;
    // Descends one key per pass. For "port.rate" the first pass takes "port" and moves to offset
    // 5; the second finds no further dot, takes "rate" and stops after the lookup, leaving v as
    // the value to compare.
    while (true) {
      size_t dot = p.find('.', at);
      std::string key = p.substr(at, dot == std::string::npos ? std::string::npos : dot - at);
      const json::Value* next = v.find(key);
      ASSERT_NE(next, nullptr) << c.root << " " << c.pointer;
      json::Value inner = *next;  // copied first: `next` points into `v`
      v = std::move(inner);
      if (dot == std::string::npos) break;
      at = dot + 1;
    }
    EXPECT_EQ(json::to_compact(v), c.expected) << c.root << " " << c.pointer;
  }
  // Three elements are one short of the four that test needs, so the array is ignored as a whole
  // and none of its keys appears, not even those whose elements are present.
  auto three = convert(R"({"test":[1,2,3]})");
  ASSERT_TRUE(three);
  for (const char* key : {"caseIndex", "target", "deadline", "custom"})
    EXPECT_EQ(three->ui.find(key), nullptr);
}

// Two definitions on the same channel are merged instead of the second replacing the first. Only
// the entry with a path adds to files and bindings, and the number among the warnings is dropped.
TEST(ProjectV1, DatabasesAreReadBoundAndMerged) {
  const std::string a = "BU_: A\n\nBO_ 256 First: 8 A\n SG_ S1 : 0|8@1+ (1,0) [0|255] \"\" A\n";
  const std::string b = "BU_: B\n\nBO_ 257 Second: 8 B\n SG_ S2 : 0|8@1+ (1,0) [0|255] \"\" B\n";
  auto r =
      convert(R"({"databases":[{"dbc":)" + dbc_json(a) + R"(,"channel":2,"path":"dbc/a.dbc"},)" +
                  R"({"dbc":)" + dbc_json(b) + R"(,"channel":2}],"warnings":["w1",3,"w2"]})",
              "/proj");
  ASSERT_THAT(r, Succeeds());
  ASSERT_EQ(r->db.messages.size(), 2u);
  // The leading 2 comes from the entry's channel; the DBC text supplies only the 256.
  EXPECT_EQ(r->db.messages[0].key, (Key{2, 256, false}));
  EXPECT_EQ(r->db.messages[1].key, (Key{2, 257, false}));
  EXPECT_EQ(r->db.files, (std::vector<std::string>{"/proj/dbc/a.dbc"}));
  EXPECT_EQ(r->db.bindings.at(2), (std::vector<std::string>{"/proj/dbc/a.dbc"}));
  EXPECT_EQ(r->db.warnings, (std::vector<std::string>{"w1", "w2"}));
}

// A tentative entry marks one signal, found by message key and name. The entries for the absent
// message 300 and for the numeric name are passed over without an error.
TEST(ProjectV1, TentativeCurvesAndTemplates) {
  const std::string dbc =
      "BU_: A\n\nBO_ 256 First: 8 A\n SG_ S1 : 0|8@1+ (1,0) [0|255] \"\" A\n SG_ S2 : 8|8@1+ (1,0) "
      "[0|255] \"\" A\n";
  const std::string db = R"("databases":[{"dbc":)" + dbc_json(dbc) + R"(,"channel":1}])";
  auto r = convert(
      "{" + db +
      R"(,"tentative":[{"key":[1,256,false],"name":"S2"},{"key":[1,300,false],"name":"S1"},)"
      R"({"key":[1,256,false],"name":5}],)"
      R"("curves":[{"dbc":)" +
      dbc_json(dbc) +
      R"(,"channel":3,"temporary":true},)"
      R"({"dbc":)" +
      dbc_json(dbc) +
      R"(,"channel":1,"temporary":1}],)"
      R"("templates":[{"frame":[1,2048,true],"name":"t","data":"01","fd":false,"period":10,"count":0,"delay":0,"trigger":[2,5,false]}]})");
  ASSERT_THAT(r, Succeeds());
  EXPECT_FALSE(r->db.messages[0].fields[0].tentative);
  EXPECT_TRUE(r->db.messages[0].fields[1].tentative);
  const json::Array& traces = r->ui.find("traces")->as_array();
  ASSERT_EQ(traces.size(), 2u);
  auto t0 = read_trace_json(traces[0]);
  ASSERT_TRUE(t0);
  // The curve carries the channel of its own entry, 3, although the same DBC text is bound to
  // channel 1 in databases.
  EXPECT_EQ(t0->key, (Key{3, 256, false}));
  EXPECT_EQ(t0->field.name, "S1");
  EXPECT_TRUE(t0->temporary);
  // The number 1 does not count as true; only a JSON boolean sets the flag.
  EXPECT_FALSE(read_trace_json(traces[1])->temporary);
  const json::Array& tasks = r->ui.find("templates")->as_array();
  ASSERT_EQ(tasks.size(), 1u);
  auto task = read_task_json(tasks[0]);
  ASSERT_THAT(task, Succeeds());
  EXPECT_EQ(task->key, (Key{1, 2048, true}));
  EXPECT_EQ(task->trigger, (Key{2, 5, false}));
  EXPECT_EQ(task->name, "t");
}

// Unlike the loose settings, damaged definitions and keys refuse the whole conversion. Several
// rows also fix the order of checks: a template with a bad frame or trigger reports that before
// its missing name. The ID rows sit just past the limits: 2048 is one above the 11-bit maximum
// 0x7FF, and 536870912 one above the 29-bit maximum 0x1FFFFFFF.
TEST(ProjectV1, Refusals) {
  const std::string empty_curve = "BU_: A\n\nBO_ 256 First: 8 A\n";
  struct Case {
    std::string root;
    std::string error;
  } cases[] = {
      {R"({"databases":[{"channel":1}]})", "缺少定义"},
      {R"({"databases":[{"dbc":"x"}]})", "invalid type: null, expected u16"},
      {R"({"databases":[{"dbc":"x","channel":70000}]})",
       "invalid value: integer `70000`, expected u16"},
      {R"({"databases":[{"dbc":"","channel":1}]})", "没有 DBC 报文"},
      {R"({"curves":[{"dbc":)" + dbc_json(empty_curve) + R"(,"channel":1}]})", "空曲线"},
      {R"({"curves":[{"dbc":3,"channel":1}]})", "缺少定义"},
      {R"({"tentative":[{"name":"x"}]})", "invalid type: null, expected a tuple of size 3"},
      {R"({"tentative":[{"key":[0,1,false]}]})", "通道应在 1–256 之间"},
      {R"({"templates":[{"frame":[0,256,false]}]})", "通道应在 1–256 之间"},
      {R"({"templates":[{"frame":[257,1,false]}]})", "通道应在 1–256 之间"},
      {R"({"templates":[{"frame":[1,2048,false]}]})", "CAN ID 0x800 超出范围"},
      {R"({"templates":[{"frame":[1,536870912,true]}]})", "CAN ID 0x20000000 超出范围"},
      {R"({"templates":[{"frame":[1,5]}]})", "invalid length 2, expected a tuple of size 3"},
      {R"({"templates":[{"frame":[1,5,false],"trigger":[1,4096,false]}]})",
       "CAN ID 0x1000 超出范围"},
      {R"({"templates":[5]})", "invalid type: null, expected a tuple of size 3"},
      {R"({"templates":[{"frame":[1,5,false]}]})", "missing field `name`"},
  };
  for (const Case& c : cases) {
    auto r = convert(c.root);
    ASSERT_FALSE(r) << c.root;
    // Only a part of the joined message is matched, so context around the expected text does not
    // matter.
    EXPECT_NE(r.error().joined().find(c.error), std::string::npos)
        << c.root << " -> " << r.error().joined();
  }
}

// The conversion through the project reader: defaults, database checks and log reading together.
class ProjectV1File : public ScratchTest {};

TEST_F(ProjectV1File, OpenConvertsAndKeepsJoinedPaths) {
  // The log must exist before open_project runs, because its frames are counted below. No m.dbc is
  // written: the definitions come from the embedded text and the path is only joined to the
  // project's folder.
  write_all(dir() / "run.asc", kSmallAsc);
  const std::string text =
      R"({"version":1,"log":"run.asc","databases":[{"dbc":)" + dbc_json(kMotorDbc) +
      R"(,"channel":1,"path":"m.dbc"}],"bitRate":1,"events":[{"us":5,"end":-1,"name":"e"}]})";
  write_all(dir() / "old.kvp", text);
  auto p = open_project(path("old.kvp"), std::nullopt);
  ASSERT_THAT(p, Succeeds());
  EXPECT_EQ(p->log.frames.size(), 4u);
  EXPECT_EQ(p->log.events.size(), 1u);
  EXPECT_EQ(p->db.messages.size(), 2u);
  EXPECT_EQ(p->db.files, (std::vector<std::string>{path("m.dbc")}));
  // bitRate 1 is again an index, here giving 250.
  EXPECT_EQ(*p->ui.find("port")->find("rate"), json::Value(250u));
  // The JSON has no name, so the project is called after its file, without the extension.
  EXPECT_EQ(p->name, "old");
  EXPECT_TRUE(p->assets.logs.empty());
  // "assets" of a version-1 file is not read.
  write_all(dir() / "old.kvp", R"({"version":1,"assets":{"label":"x","logs":[],"sources":[]}})");
  auto q = open_project(path("old.kvp"), std::nullopt);
  ASSERT_THAT(q, Succeeds());
  EXPECT_EQ(q->assets.label, "");
}

}  // namespace
}  // namespace kv::workspace
