// Step plans and their tagged steps (kind anywhere, the rest buffered and read afterwards), runs,
// result rows and the saved test-case report written to memory and to a file and read back in
// one pass.
#include "records/sequence_forms.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "json/reader.h"
#include "json/writer.h"
#include "read_helpers.h"
#include "support/fails_with.h"
#include "support/scratch.h"

namespace kv {
namespace {

using kv::test::FailsWith;
using kv::test::Succeeds;
using records::testing::check_rows;
using sequence::Step;
namespace steps = sequence::steps;

// The two unknown-variant rows below splice this list into their expected text, so it has to match
// the reader's list word for word and in the same order. It names twelve kinds, and
// fixture_snapshot() builds one step of each.
constexpr const char* kKinds =
    "one of `probe`, `init`, `send`, `reply`, `sync`, `gap`, `wait`, `delay`, `check`, `hold`, `mark`, `stop`";

// The column of an error tells when it was found. A wrong kind is reported at the tag: in
// `{"kind":"Delay","ms":20}` the tag's value ends at column 15, though the step runs to column 24.
// A wrong value in another field comes out after the step was buffered, so an `ms` of -1 in
// columns 22 and 23 is reported at column 24, the closing brace.
TEST(StepForms, FindsTheKindAnywhereAndReadsTheRestAfterwards) {
  // A row holds the input, the result through a value tree and the result from text; errors
  // spelled out for the tree carry no line and column. Lengths in array errors leave out the tag
  // but count a position filled by a default. `["wait"]` gives length 1: signal at position 0 is
  // defaulted, key at position 1 is missing. `["init",null,1]` gives 2, the elements after the
  // tag. For `ms`, 4294967295 is the largest u32 and is kept, while 4294967296 is refused.
  check_rows<Step>({
      {R"({"kind":"delay","ms":20})", R"(OK {"kind":"delay","ms":20})",
       R"(OK {"kind":"delay","ms":20})"},
      {R"({"ms":20,"kind":"delay"})", R"(OK {"kind":"delay","ms":20})",
       R"(OK {"kind":"delay","ms":20})"},
      {R"(["delay",20])", R"(OK {"kind":"delay","ms":20})", R"(OK {"kind":"delay","ms":20})"},
      {R"("delay")", "~",
       "ERR invalid type: string \"delay\", expected internally tagged enum Step at line 1 column 7"},
      {"null", "~",
       "ERR invalid type: null, expected internally tagged enum Step at line 1 column 4"},
      {"[]", "~", "ERR missing field `kind` at line 1 column 2"},
      {R"({"ms":20})", "~", "ERR missing field `kind` at line 1 column 9"},
      {R"({"kind":"Delay","ms":20})", "~",
       std::string("ERR unknown variant `Delay`, expected ") + kKinds + " at line 1 column 15"},
      {R"({"kind":"","ms":20})", "~",
       std::string("ERR unknown variant ``, expected ") + kKinds + " at line 1 column 10"},
      {R"({"kind":5})", "~",
       "ERR invalid type: integer `5`, expected variant identifier at line 1 column 10"},
      {R"({"kind":"delay","kind":"delay"})", "", "ERR duplicate field `kind` at line 1 column 23"},
      {R"({"kind":"delay","ms":1,"ms":2})", "", "ERR duplicate field `ms` at line 1 column 30"},
      // Numbers keep their kind in the buffered content.
      {R"({"kind":"delay","ms":10.0})", "~",
       "ERR invalid type: floating point `10.0`, expected u32 at line 1 column 26"},
      {R"({"kind":"delay","ms":-1})", "~",
       "ERR invalid value: integer `-1`, expected u32 at line 1 column 24"},
      {R"({"kind":"delay","ms":4294967296})", "~",
       "ERR invalid value: integer `4294967296`, expected u32 at line 1 column 32"},
      {R"({"kind":"delay","ms":4294967295,"note":[1,{"x":2}]})",
       R"(OK {"kind":"delay","ms":4294967295})", R"(OK {"kind":"delay","ms":4294967295})"},
      {R"({"kind":"check","signal":"s","min":3000,"max":1e16,"data":"01"})",
       R"(OK {"kind":"check","signal":"s","min":3000.0,"max":1e16,"data":"01"})",
       R"(OK {"kind":"check","signal":"s","min":3000.0,"max":1e16,"data":"01"})"},
      {R"({"kind":"check","signal":"s","min":null,"max":1,"data":""})", "~",
       "ERR invalid type: null, expected f64 at line 1 column 58"},
      // init: motor may be left out of an object, never out of an array.
      {R"({"kind":"init"})", R"(OK {"kind":"init","motor":null})",
       R"(OK {"kind":"init","motor":null})"},
      {R"(["init",null])", R"(OK {"kind":"init","motor":null})",
       R"(OK {"kind":"init","motor":null})"},
      {R"(["init"])", "~",
       "ERR invalid length 0, expected struct variant Step::Init with 1 element at line 1 column 8"},
      {R"(["init",null,1])", "~",
       "ERR invalid length 2, expected 1 element in sequence at line 1 column 15"},
      {R"({"kind":"init","motor":[1500,100,10,100,10,false]})",
       R"(OK {"kind":"init","motor":{"target":1500,"step":100,"period":10,"timeout":100,"first":10,"mute":false,"interrupt":false}})",
       R"(OK {"kind":"init","motor":{"target":1500,"step":100,"period":10,"timeout":100,"first":10,"mute":false,"interrupt":false}})"},
      {R"({"kind":"init","motor":[1500,100,-5,100,10,false]})", "~",
       "ERR invalid value: integer `-5`, expected u32 at line 1 column 50"},
      // wait: signal may be left out in both forms.
      {R"({"kind":"wait","key":[1,2],"timeout":5,"fd":false})",
       R"(OK {"kind":"wait","signal":"","key":{"channel":1,"id":2,"extended":false},"timeout":5,"fd":false})",
       R"(OK {"kind":"wait","signal":"","key":{"channel":1,"id":2,"extended":false},"timeout":5,"fd":false})"},
      {R"({"kind":"wait","signal":"s"})", "~", "ERR missing field `key` at line 1 column 28"},
      {R"({"kind":"wait","key":[1,2]})", "~", "ERR missing field `timeout` at line 1 column 27"},
      {R"(["wait"])", "~",
       "ERR invalid length 1, expected struct variant Step::Wait with 4 elements at line 1 column 8"},
      {R"({"kind":"wait","key":[1],"timeout":5,"fd":false})", "~",
       "ERR invalid length 1, expected struct Key with 3 elements at line 1 column 48"},
      // gap by position.
      {R"(["gap",5,30])", R"(OK {"kind":"gap","after":5,"ms":30})",
       R"(OK {"kind":"gap","after":5,"ms":30})"},
      {R"(["gap",5])", "~",
       "ERR invalid length 1, expected struct variant Step::Gap with 2 elements at line 1 column 9"},
      {R"(["gap",5,30,7])", "~",
       "ERR invalid length 3, expected 2 elements in sequence at line 1 column 14"},
      // sync targets: signal may be left out, fd may not.
      {R"({"kind":"sync","targets":[],"timeout":1,"skew":2})",
       R"(OK {"kind":"sync","targets":[],"timeout":1,"skew":2})",
       R"(OK {"kind":"sync","targets":[],"timeout":1,"skew":2})"},
      {R"({"kind":"sync","targets":[{"key":[2,3],"fd":true}],"timeout":1,"skew":2})",
       R"(OK {"kind":"sync","targets":[{"key":{"channel":2,"id":3,"extended":false},"fd":true,"signal":""}],"timeout":1,"skew":2})",
       R"(OK {"kind":"sync","targets":[{"key":{"channel":2,"id":3,"extended":false},"fd":true,"signal":""}],"timeout":1,"skew":2})"},
      {R"({"kind":"sync","targets":[{"key":[2,3]}],"timeout":1,"skew":2})", "~",
       "ERR missing field `fd` at line 1 column 62"},
      {R"({"kind":"sync","targets":{},"timeout":1,"skew":2})", "~",
       "ERR invalid type: map, expected a sequence at line 1 column 49"},
      {R"(["mark","a","b"])", "~",
       "ERR invalid length 2, expected 1 element in sequence at line 1 column 16"},
      {R"(["stop",""])", R"(OK {"kind":"stop","name":""})", R"(OK {"kind":"stop","name":""})"},
  });
}

// Records inside a step are read from its buffered content, so their errors also land at the end
// of the whole step, and a surplus element is answered with a length error, not with the
// trailing-characters error that a record read directly from text gives.
TEST(StepForms, ReadsTasksAndSettingsNestedInSteps) {
  // Ten elements end at the trigger. Rule, compute and node are left to their defaults, so this is
  // the shortest array form of a task: with nine elements, as in a row below, the trigger is
  // missing and the read fails with length 9.
  std::string task = R"([null,"t","",[1,5],false,"01",10,1,0,null])";
  // What the short array turns into: the key becomes an object, the trigger is written as null,
  // remote, rule and compute do not appear, and the integer 1500 comes back as 1500.0 because
  // value is a float.
  std::string ok =
      R"(OK {"kind":"send","task":{"name":"t","group":"","key":{"channel":1,"id":5,"extended":false},"fd":false,"data":"01","period":10,"count":1,"delay":0,"trigger":null,"node":false},"signal":"","value":1500.0})";
  // A reply has the same fields as a send, so its expected text is made by swapping the first
  // `send`, which is the kind; `send` occurs nowhere earlier in the string.
  std::string reply = ok;
  reply.replace(reply.find("send"), 4, "reply");
  // Defaults and limits of the nested records. The fault detail needs its first four fields; the
  // other seven fall back to recover true, overload 0, overlap 0, sample 80, data_sample 80, ppm 0
  // and sjw 10, in object form and in array form alike. Twelve elements are one too many for it. A
  // task object that lacks key, fd, count and delay is reported for key alone, the first of them
  // in declaration order. A probe's absent remote is written as null, unlike a task's, which is
  // left out.
  check_rows<Step>({
      {R"({"kind":"send","task":)" + task + R"(,"signal":"","value":1500})", ok, ok},
      {R"(["reply",)" + task + R"(,"",1500])", reply, reply},
      // A surplus element of a record inside a step is counted against the record's fields.
      {R"({"kind":"send","task":[null,"t","",[1,5],false,"01",10,1,0,null,null,null,false,7],"signal":"","value":1})",
       "~", "ERR invalid length 14, expected 13 elements in sequence at line 1 column 105"},
      {R"({"kind":"send","task":[null,"t","",[1,5],false,"01",10,1,0],"signal":"","value":1})", "~",
       "ERR invalid length 9, expected struct Task with 13 elements at line 1 column 82"},
      {R"({"kind":"send","task":{"name":"t","data":"","period":1},"signal":"","value":1})", "~",
       "ERR missing field `key` at line 1 column 78"},
      {R"({"kind":"send","task":[null,"t","",[1,5],false,"",1,1,0,null,["s",0,1,0,9]],"signal":"","value":1})",
       "~", "ERR invalid length 5, expected 4 elements in sequence at line 1 column 98"},
      {R"({"kind":"send","task":[null,"t","",[1,5],false,"",1,1,0,null,null,["v",0,"1",""]],"signal":"","value":1})",
       "~", "ERR invalid length 4, expected struct Formula with 5 elements at line 1 column 104"},
      {R"({"kind":"send","task":null,"signal":"","value":1})", "~",
       "ERR invalid type: null, expected struct Task at line 1 column 49"},
      {R"({"kind":"probe","probe":{"key":[1,2],"fd":false,"data":"","timing":[500,500,0,0,["ack",1,1,0,true,0,0,80,80,0,10,0]],"attempt":1,"bit":1,"pattern":"1","errors":0,"delivered":true}})",
       "~", "ERR invalid length 12, expected 11 elements in sequence at line 1 column 180"},
      {R"({"kind":"probe","probe":{"key":[1,2],"fd":false,"data":"","timing":[500,500,0,0,{"fault":"ack","channel":1,"count":1,"retries":0}],"attempt":1,"bit":1,"pattern":"1","errors":0,"delivered":true}})",
       R"(OK {"kind":"probe","probe":{"key":{"channel":1,"id":2,"extended":false},"fd":false,"data":"","remote":null,"timing":{"nominal":500,"data":500,"delay_us":0,"stuffing":0,"detail":{"fault":"ack","channel":1,"count":1,"retries":0,"recover":true,"overload":0,"overlap":0,"sample":80,"data_sample":80,"ppm":0,"sjw":10}},"attempt":1,"bit":1,"pattern":"1","errors":0,"delivered":true}})",
       R"(OK {"kind":"probe","probe":{"key":{"channel":1,"id":2,"extended":false},"fd":false,"data":"","remote":null,"timing":{"nominal":500,"data":500,"delay_us":0,"stuffing":0,"detail":{"fault":"ack","channel":1,"count":1,"retries":0,"recover":true,"overload":0,"overlap":0,"sample":80,"data_sample":80,"ppm":0,"sjw":10}},"attempt":1,"bit":1,"pattern":"1","errors":0,"delivered":true}})"},
      // An enumeration inside buffered content also takes {} as its unit value.
      {R"({"kind":"probe","probe":{"key":[1,2],"fd":false,"data":"","timing":[500,500,0,0,[{"crc":{}},1,1,0]],"attempt":1,"bit":1,"pattern":"1","errors":0,"delivered":true}})",
       "",
       R"(OK {"kind":"probe","probe":{"key":{"channel":1,"id":2,"extended":false},"fd":false,"data":"","remote":null,"timing":{"nominal":500,"data":500,"delay_us":0,"stuffing":0,"detail":{"fault":"crc","channel":1,"count":1,"retries":0,"recover":true,"overload":0,"overlap":0,"sample":80,"data_sample":80,"ppm":0,"sjw":10}},"attempt":1,"bit":1,"pattern":"1","errors":0,"delivered":true}})"},
  });
}

// A plan is read directly, while its steps are buffered one by one, so the two kinds of error
// position meet here.
TEST(PlanForms, ReadsPlans) {
  // `["p",[],1]` fails differently on the two paths. The value tree knows the array's full size
  // and reports length 3; the text reader stops after the two fields it wants and finds the
  // surplus `1` at column 9 instead of a closing bracket. A map given for steps is refused at its
  // opening brace, column 21. In the last row the faulty step closes at column 37, and the
  // reported column 39 is where the next step opens, past the comma.
  check_rows<sequence::Plan>({
      {R"({"name":"","steps":[]})", R"(OK {"name":"","steps":[]})", R"(OK {"name":"","steps":[]})"},
      {R"(["p",[["delay",1]]])", R"(OK {"name":"p","steps":[{"kind":"delay","ms":1}]})",
       R"(OK {"name":"p","steps":[{"kind":"delay","ms":1}]})"},
      {"{}", "~", "ERR missing field `name` at line 1 column 2"},
      {R"({"name":"p"})", "~", "ERR missing field `steps` at line 1 column 12"},
      {R"(["p",[],1])", "ERR invalid length 3, expected fewer elements in array",
       "ERR trailing characters at line 1 column 9"},
      {R"(["p"])", "~",
       "ERR invalid length 1, expected struct Plan with 2 elements at line 1 column 5"},
      {"null", "~", "ERR invalid type: null, expected struct Plan at line 1 column 4"},
      {R"({"name":"p","steps":{}})", "~",
       "ERR invalid type: map, expected a sequence at line 1 column 21"},
      // A fault in buffered content is placed after the whole step.
      {R"({"name":"p","steps":[{"kind":"delay"},{"kind":"stop","name":""}]})", "~",
       "ERR missing field `ms` at line 1 column 39"},
  });
  // The run_plan request without a plan hands the reader null.
  EXPECT_THAT(read_sequence_plan_json(json::Value(nullptr)),
              FailsWith("invalid type: null, expected struct Plan"));
}

// Result rows and runs are read directly from text, so their errors point at the offending place
// and not at the end of a buffered step.
TEST(RunForms, ReadsRowsRunsAndProofsFromText) {
  // Object and array forms treat absent fields differently. An object may leave out proof, seq,
  // matches and until; in an array only proof and matches have defaults. `[]` gives length 1,
  // since proof at position 0 is defaulted and start at position 1 is missing. `[null,1,2,null]`
  // and `[null,1,2,null,[]]` both give 5: matches at position 4 is defaulted or given, and until
  // at position 5 is missing. Names are case-sensitive: `Status` is skipped as an unknown key and
  // does not stand in for `status`.
  check_rows<sequence::ResultRow>({
      {"{}", "~", "ERR missing field `start` at line 1 column 2"},
      {"[]", "~",
       "ERR invalid length 1, expected struct ResultRow with 8 elements at line 1 column 2"},
      {"[null,1,2,null]", "~",
       "ERR invalid length 5, expected struct ResultRow with 8 elements at line 1 column 15"},
      {"[null,1,2,null,[]]", "~",
       "ERR invalid length 5, expected struct ResultRow with 8 elements at line 1 column 18"},
      {R"([null,1,2,null,[],null,"d","pass"])",
       R"(OK {"start":1,"end":2,"seq":null,"matches":[],"until":null,"detail":"d","status":"pass"})",
       R"(OK {"start":1,"end":2,"seq":null,"matches":[],"until":null,"detail":"d","status":"pass"})"},
      {R"({"start":1,"end":2,"detail":"d","status":"pass","Status":3})",
       R"(OK {"start":1,"end":2,"seq":null,"matches":[],"until":null,"detail":"d","status":"pass"})",
       R"(OK {"start":1,"end":2,"seq":null,"matches":[],"until":null,"detail":"d","status":"pass"})"},
      {R"({"start":1,"end":2,"detail":"d","Status":"pass"})", "~",
       "ERR missing field `status` at line 1 column 48"},
      {R"({"start":1,"end":2,"detail":"d","status":1})", "~",
       "ERR invalid type: integer `1`, expected a string at line 1 column 43"},
      {R"({"proof":null,"start":1,"end":2,"seq":4,"matches":[1,-2],"detail":"d","status":"pass"})",
       "~", "ERR invalid value: integer `-2`, expected usize at line 1 column 56"},
  });
  // Plan comes first and has no default, so `[]` gives length 0 here, where a result row gives 1.
  // Request may be absent from an object and then reads as null; elapsed may not. The seventh
  // element of the last row is reported at its own column, 47.
  check_rows<sequence::Run>({
      {"[]", "~", "ERR invalid length 0, expected struct Run with 6 elements at line 1 column 2"},
      {R"([{"name":"p","steps":[]},[],null,true,false,0])",
       R"(OK {"plan":{"name":"p","steps":[]},"rows":[],"request":null,"passed":true,"cancelled":false,"elapsed":0})",
       R"(OK {"plan":{"name":"p","steps":[]},"rows":[],"request":null,"passed":true,"cancelled":false,"elapsed":0})"},
      {R"({"plan":{"name":"p","steps":[]},"rows":[],"passed":true,"cancelled":false,"elapsed":0})",
       R"(OK {"plan":{"name":"p","steps":[]},"rows":[],"request":null,"passed":true,"cancelled":false,"elapsed":0})",
       R"(OK {"plan":{"name":"p","steps":[]},"rows":[],"request":null,"passed":true,"cancelled":false,"elapsed":0})"},
      {R"({"plan":{"name":"p","steps":[]},"rows":[],"passed":true,"cancelled":false})", "~",
       "ERR missing field `elapsed` at line 1 column 74"},
      {R"([{"name":"p","steps":[]},[],null,true,false,0,0])",
       "ERR invalid length 7, expected fewer elements in array",
       "ERR trailing characters at line 1 column 47"},
  });
}

// ---- the saved test-case report ----

Task demo_task(const char* name, uint16_t channel) {
  // Fields not set here keep the defaults of Task: no remote, trigger, rule or compute, an empty
  // group, and fd and node false. ValueFormsSortKeys spells out the written form of the `cmd`
  // task, so a change here has to be carried over there.
  Task t;
  t.name = name;
  // 0x180 is written in decimal, as `"id":384`.
  t.key = {channel, 0x180, false};
  t.data = "05 DC 00 00 00 00 00 00";
  t.period = 10;
  t.count = 100;
  t.delay = 0;
  return t;
}

// Builds a report that touches the awkward cases of the written form: each step kind, text outside
// ASCII, set and unset optionals, a large float and number-keyed maps. Only the number of frames
// varies; the rest is the same on each call, so two calls with one count give equal snapshots.
sequence::Snapshot fixture_snapshot(size_t frames) {
  using namespace sequence;
  Plan plan;
  plan.name = "全部步骤";
  // This is the plain probe record; steps::Probe further down wraps it as a step. The Detail gives
  // its four required fields and leaves the others at their defaults.
  Probe probe{{1, 0x123, false},
              false,
              "01 02",
              std::nullopt,
              Timing{500, 2000, 1, 20, Detail{Fault::Bit, 1, 1, 3}},
              1,
              5,
              "0?1",
              1,
              true};
  // The order matters. The row loop below picks rows 1, 4 and 6 to go with the probe, sync and
  // wait steps, and ValueFormsSortKeys reaches steps by index, for example 9 for hold. A step
  // inserted in the middle shifts these; one added at the end does not.
  plan.steps = {
      steps::Init{engine::Config{1500, 100, 10, 100, 10, false, false}},
      steps::Probe{probe},
      steps::Send{demo_task("cmd", 1), "speed", 1500},
      steps::Reply{demo_task("ans", 2), "", 1e16},
      steps::Sync{
          {Target{{1, 0x181, false}, false, ""}, Target{{2, 0x181, true}, true, "speed"}}, 100, 5},
      steps::Gap{5, 30},
      steps::Wait{"", {1, 0x181, false}, 50, false},
      steps::Delay{4294967295u},
      steps::Check{"speed", -0.5, 1500, ""},
      steps::Hold{{1, 0x181, false}, "speed", 1450, 1550, 1000, 50},
      steps::Mark{"标记 \"a\"\n"},
      steps::Stop{""},
  };
  // The version is not set here, yet the written text is expected to begin with `"version":4`.
  Snapshot s;
  s.channel = "vCAN 1 + 2";
  s.run.plan = plan;
  // One row per step, each starting 10 after the last and ending 5 after its start: row 0 spans 0
  // to 5 and row 11 spans 110 to 115.
  for (size_t i = 0; i < plan.steps.size(); ++i) {
    ResultRow row;
    row.start = i * 10;
    row.end = i * 10 + 5;
    row.detail = "通过";
    row.status = "pass";
    // The only row with a proof, so that both shapes of a row, with and without that key, occur in
    // one report.
    if (i == 1) row.proof = Proof{"0101", "Ack", 1, 0, true, 8, 0, 0, 0, 0, true, "第 1 次"};
    if (i == 4) row.matches = {1, 2};
    // The only row in which seq and until hold numbers; the others write both as null.
    if (i == 6) {
      row.seq = 1;
      row.until = 60;
    }
    s.run.rows.push_back(row);
  }
  // Zero is set on purpose as a value: request is optional, and a present 0 has to survive the
  // round trip as something other than none.
  s.run.request = 0;
  s.run.passed = true;
  s.run.elapsed = 600;
  Message m;
  m.key = {1, 0x181, false};
  m.name = "MCU_Status";
  m.len = 8;
  Signal sig;
  sig.name = "speed";
  sig.bits = 16;
  sig.little = true;
  sig.factor = 0.5;
  // The keys are given out of order and include a negative one, so the round trip also covers
  // number keys that are written as signed text.
  sig.labels = {{-1, "无效"}, {10, "十"}, {2, "二"}};
  m.fields = {sig};
  s.db.messages = {m};
  s.db.nodes = {"VCU", "MCU"};
  // 10 is listed before 2, and as text "10" also sorts before "2". Only a writer that compares the
  // keys as numbers puts 2 first, which is what the compact text is checked for.
  s.db.channel_nodes = {{10, {"MCU"}}, {2, {"VCU"}}};
  s.db.files = {"motor.dbc"};
  // Frames 2 and 3 carry the special cases, so a caller needs at least four frames to get both.
  // With 3 frames only the remote one is present, and with 1 neither is.
  for (size_t i = 0; i < frames; ++i) {
    Frame f;
    // Channels alternate from 1: frame 0 is on channel 1, frame 1 on channel 2, frame 2 on channel
    // 1 again.
    f.key = {static_cast<uint16_t>(1 + i % 2), 0x181, false};
    f.us = i * 1000;
    f.dir = i == 0 ? Dir::Tx : Dir::Rx;
    // The cast keeps the low eight bits, so the first byte starts over at 0 with frame 256. The
    // large report of 3000 frames depends on this being harmless.
    f.data = {static_cast<uint8_t>(i), 0xDC, 0, 0, 0, 0, 0, 0};
    f.source = SharedText("vCAN");
    if (i == 2) f.set_remote(3);
    if (i == 3) f.set_original(77);
    s.frames.push_back(f);
  }
  // One event with both optionals empty and one with both filled.
  s.events = {Mark{0, -1, std::nullopt, std::nullopt, "开始"}, Mark{100, 200, 150, 3, "采集缺口"}};
  return s;
}

// A small buffered file sink with the interface the atomic file writer offers: write/put, and
// the first failure kept for status().
class LocalFileSink {
 public:
  // A failed open leaves f_ null. Nothing is reported at that point; writes are then dropped and
  // status() returns the failure. Binary mode keeps the bytes as given, which the comparison with
  // the in-memory text needs.
  explicit LocalFileSink(const std::string& path) : f_(std::fopen(path.c_str(), "wb")) {}
  // Closes the file without draining buf_. Bytes still held there reach the file only through
  // status(), so that call has to come before the sink goes out of scope.
  ~LocalFileSink() {
    if (f_) std::fclose(f_);
  }
  // Text gathers in buf_ until it holds at least 8192 bytes and then goes out in one piece. The
  // size is a threshold and not a cap: a single long write may take the buffer past it before it
  // is drained.
  void write(std::string_view s) {
    buf_.append(s);
    if (buf_.size() >= 8192) drain();
  }
  void put(char c) { write(std::string_view(&c, 1)); }
  // The drain comes first because it may be what sets failed_. The flush then pushes out what the
  // C library still buffers, so a write error that shows up only there is caught too.
  Result<void> status() {
    drain();
    if (!f_ || failed_ || std::fflush(f_) != 0) return fail("write failed");
    return {};
  }

 private:
  // The buffer is emptied even if there is no file or the write came up short, so after a failure
  // memory does not keep growing with the rest of the report.
  void drain() {
    if (f_ && !buf_.empty() && std::fwrite(buf_.data(), 1, buf_.size(), f_) != buf_.size())
      failed_ = true;
    buf_.clear();
  }
  std::FILE* f_;
  std::string buf_;
  // Set on a short write and not cleared again, so one failure early on is still seen by status()
  // after later writes that succeed.
  bool failed_ = false;
};

// A file that cannot be opened gives an empty string, with no error of its own; the caller's
// comparison with the expected text is what fails then.
std::string slurp(const std::string& path) {
  std::string out;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  char buf[4096];
  size_t n;
  while (f && (n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  if (f) std::fclose(f);
  return out;
}

// Three destinations get the same report: a returned string, a file and a string sink. The text of
// the first is the reference for the other two, and its details are checked once.
TEST(SnapshotForms, WritesOneCompactLineIdenticalInMemoryAndInAFile) {
  sequence::Snapshot s = fixture_snapshot(5);
  std::string text = write_snapshot_json(s);
  const kv::test::ScratchDir scratch;
  const std::string path = scratch.path("snapshot.json");
  {
    // The inner block ends the sink's life, and with it closes the file, before slurp() opens the
    // same path.
    LocalFileSink sink(path);
    ASSERT_TRUE(write_snapshot_json(sink, s));
  }
  EXPECT_EQ(slurp(path), text);
  // The string starts out non-empty to show that the sink appends to its target and does not clear
  // it.
  std::string appended = "x";
  json::StringSink mem{appended};
  ASSERT_TRUE(write_snapshot_json(mem, s));
  EXPECT_EQ(appended, "x" + text);

  // rfind with a start position of 0 can match only at the very beginning, so this checks a prefix
  // without searching the rest of the text.
  EXPECT_EQ(
      text.rfind(
          R"({"version":4,"channel":"vCAN 1 + 2","run":{"plan":{"name":"全部步骤","steps":[{"kind":"init","motor":{"target":1500,)",
          0),
      0u);
  EXPECT_EQ(text.back(), '}');
  // The mark step's text contains a line break, so this also shows that it was written as the two
  // characters `\n`.
  EXPECT_EQ(text.find('\n'), std::string::npos);
  // An integral float keeps its `.0`, and 1e16 takes the exponent form. Without that the value
  // would read as an integer in the text.
  EXPECT_NE(text.find(R"("signal":"speed","value":1500.0})"), std::string::npos);
  EXPECT_NE(text.find(R"("signal":"","value":1e16})"), std::string::npos);
  EXPECT_NE(text.find(R"({"kind":"delay","ms":4294967295})"), std::string::npos);
  EXPECT_NE(text.find(R"({"kind":"mark","text":"标记 \"a\"\n"})"), std::string::npos);
  // A row with a proof starts with it; one without starts with `start`.
  EXPECT_NE(text.find(R"({"proof":{"levels":"0101","field":"Ack",)"), std::string::npos);
  // Row 0 belongs to the init step and has no special case, so its unset seq and until appear as
  // null and its matches as an empty array.
  EXPECT_NE(
      text.find(
          R"({"start":0,"end":5,"seq":null,"matches":[],"until":null,"detail":"通过","status":"pass"})"),
      std::string::npos);
  // Number-keyed maps in numeric order in compact text.
  EXPECT_NE(text.find(R"("channel_nodes":{"2":["VCU"],"10":["MCU"]})"), std::string::npos);
  // 385 is 0x181. Frame 0 has no original and is the one frame sent as Tx.
  EXPECT_NE(
      text.find(
          R"(,"frames":[{"key":{"channel":1,"id":385,"extended":false},"us":0,"original":null,"dir":"Tx")"),
      std::string::npos);
}

// Equality of the whole records is the check here, so a field that is written but not read back,
// or the reverse, shows up as soon as the fixture gives it a value other than its default.
TEST(SnapshotForms, ReadsBackFromABufferAndAFile) {
  sequence::Snapshot s = fixture_snapshot(5);
  std::string text = write_snapshot_json(s);
  auto from_buffer = read_snapshot_json(text);
  ASSERT_TRUE(from_buffer) << from_buffer.error().joined();
  EXPECT_EQ(*from_buffer, s);

  const kv::test::ScratchDir scratch;
  const std::string path = scratch.path("snapshot.json");
  {
    LocalFileSink sink(path);
    ASSERT_TRUE(write_snapshot_json(sink, s));
  }
  auto file = json::FileSource::open(path);
  ASSERT_TRUE(file);
  // The reader takes the source over, so the same file has to be opened again for another read, as
  // the size limit checks do.
  auto from_file = read_snapshot_json(std::move(*file));
  ASSERT_TRUE(from_file) << from_file.error().joined();
  EXPECT_EQ(*from_file, s);

  // Written again, the records give the same bytes.
  EXPECT_EQ(write_snapshot_json(*from_buffer), text);
}

// The value form holds objects with sorted keys, unlike the text form, which follows declaration
// order. Expected key lists here are therefore alphabetical.
TEST(SnapshotForms, ValueFormsSortKeys) {
  sequence::Snapshot s = fixture_snapshot(1);
  // Joins the names in the object's own iteration order, each followed by a comma, so one string
  // comparison checks both which keys exist and how they are ordered.
  auto keys = [](const json::Value& v) {
    std::string k;
    for (const auto& [name, _] : v.as_object()) k += name + ",";
    return k;
  };
  json::Value run = write_run_json(s.run);
  EXPECT_EQ(keys(run), "cancelled,elapsed,passed,plan,request,rows,");
  const auto& rows = run.find("rows")->as_array();
  // Row 0 has no proof key at all, whereas its unset seq and until stay in the object as null. Row
  // 1 differs by exactly the proof key.
  EXPECT_EQ(keys(rows[0]), "detail,end,matches,seq,start,status,until,");
  EXPECT_EQ(keys(rows[1]), "detail,end,matches,proof,seq,start,status,until,");
  const auto& st = run.find("plan")->find("steps")->as_array();
  EXPECT_EQ(keys(st[6]), "fd,key,kind,signal,timeout,");
  EXPECT_EQ(keys(st[4]), "kind,skew,targets,timeout,");
  EXPECT_EQ(keys(st[9]), "key,kind,max,min,ms,signal,timeout,");
  EXPECT_EQ(keys(st[8]), "data,kind,max,min,signal,");
  EXPECT_EQ(keys(st[5]), "after,kind,ms,");
  EXPECT_EQ(keys(st[4].find("targets")->as_array()[0]), "fd,key,signal,");
  EXPECT_EQ(json::to_compact(*st[6].find("key")), R"({"channel":1,"extended":false,"id":385})");
  EXPECT_EQ(
      json::to_compact(st[2]),
      R"({"kind":"send","signal":"speed","task":{"count":100,"data":"05 DC 00 00 00 00 00 00","delay":0,"fd":false,"group":"","key":{"channel":1,"extended":false,"id":384},"name":"cmd","node":false,"period":10,"trigger":null},"value":1500.0})");
  // An init step without a motor still has the key. find() would return a null pointer for an
  // absent key, so the call relies on the key being there.
  EXPECT_TRUE(write_sequence_step_json(Step{steps::Init{}}).find("motor")->is_null());
  // Send and reply differ only in the kind text.
  std::string send = records::to_compact(Step{steps::Send{demo_task("x", 1), "s", 1}});
  std::string reply = records::to_compact(Step{steps::Reply{demo_task("x", 1), "s", 1}});
  EXPECT_EQ(send.replace(send.find("send"), 4, "reply"), reply);
}

// JSON has no NaN or infinity, so such a value does not survive a round trip: it becomes null, and
// a float field does not accept null when read.
TEST(SnapshotForms, NonFiniteFloatsAreWrittenAsNullAndRefusedOnReading) {
  sequence::Plan p{"p",
                   {steps::Check{"s", std::nan(""), std::numeric_limits<double>::infinity(), ""}}};
  std::string text = records::to_compact(p);
  EXPECT_EQ(
      text,
      R"({"name":"p","steps":[{"kind":"check","signal":"s","min":null,"max":null,"data":""}]})");
  auto back = records::read_document<sequence::Plan>(text);
  ASSERT_FALSE(back);
  // Min is the first of the two nulls and is the one reported. The step closes at column 82, and
  // column 83 is the bracket after it, since the fault is found in buffered content.
  EXPECT_EQ(back.error().joined(), "invalid type: null, expected f64 at line 1 column 83");
}

// Starts from one valid report of 210 characters and changes a single place at a time. The
// expected columns are counted from that length, so an edit to the base string moves them.
TEST(SnapshotForms, ReadingRulesOfTheReport) {
  const std::string good =
      R"({"version":4,"channel":"vCAN 1","run":{"plan":{"name":"p","steps":[]},"rows":[],"request":null,"passed":true,"cancelled":false,"elapsed":0},"db":{"messages":[],"nodes":[],"warnings":[]},"frames":[],"events":[]})";
  auto ok = read_snapshot_json(good);
  ASSERT_TRUE(ok) << ok.error().joined();
  EXPECT_TRUE(ok->run.plan.steps.empty());
  EXPECT_TRUE(ok->db.messages.empty());
  EXPECT_FALSE(ok->run.request.has_value());

  // Replaces the first occurrence of `from`. The piece has to exist in the base text: otherwise
  // find() returns npos and replace() throws std::out_of_range.
  auto with = [&](std::string_view from, std::string_view to) {
    std::string t = good;
    t.replace(t.find(from), from.size(), to);
    return t;
  };
  // Whitespace after the report is accepted, but anything else is not. With a space and an `x` the
  // error is at column 212, and with a second report at column 211, its first character.
  EXPECT_THAT(read_snapshot_json(good + "\n  \r\t"), Succeeds());
  EXPECT_THAT(read_snapshot_json(good + " x"),
              FailsWith("trailing characters at line 1 column 212"));
  EXPECT_THAT(read_snapshot_json(good + good),
              FailsWith("trailing characters at line 1 column 211"));
  EXPECT_THAT(read_snapshot_json("{}"), FailsWith("missing field `version` at line 1 column 2"));
  EXPECT_THAT(read_snapshot_json(with(R"(,"events":[])", "")),
              FailsWith("missing field `events` at line 1 column 198"));
  // Two fields are gone. After `{"version":4`, which is 12 characters, the 19 characters of the
  // channel entry are cut as well, and 198 - 19 gives column 179. Channel is reported because it
  // is declared before events.
  EXPECT_THAT(read_snapshot_json(with(R"(,"events":[])", "").replace(12, 19, "")),
              FailsWith("missing field `channel` at line 1 column 179"));
  // The version has to fit a u8 but is not compared with the written 4, so 99 and 0 are read as
  // well. 300 does not fit, and 4.0 is refused for being a float.
  EXPECT_THAT(read_snapshot_json(with(R"("version":4)", R"("version":99)")), Succeeds());
  EXPECT_THAT(read_snapshot_json(with(R"("version":4)", R"("version":0)")), Succeeds());
  EXPECT_THAT(read_snapshot_json(with(R"("version":4)", R"("version":300)")),
              FailsWith("invalid value: integer `300`, expected u8 at line 1 column 15"));
  EXPECT_THAT(read_snapshot_json(with(R"("version":4)", R"("version":4.0)")),
              FailsWith("invalid type: floating point `4.0`, expected u8 at line 1 column 15"));
  // Unknown keys are skipped whatever they hold, and may even repeat. A repeated known key is an
  // error.
  EXPECT_THAT(read_snapshot_json(with(R"("frames":[])", R"("frames":[],"x":{"y":[1,2]},"x":null)")),
              Succeeds());
  EXPECT_THAT(read_snapshot_json(with(R"("frames":[])", R"("frames":[],"frames":[])")),
              FailsWith("duplicate field `frames` at line 1 column 207"));
  // A field missing inside the run is reported at the run's own closing brace, column 127, and not
  // at the end of the report.
  EXPECT_THAT(read_snapshot_json(with(R"(,"elapsed":0)", "")),
              FailsWith("missing field `elapsed` at line 1 column 127"));
  EXPECT_THAT(
      read_snapshot_json("[4,\"vCAN 1\"]"),
      FailsWith("invalid length 2, expected struct Snapshot with 6 elements at line 1 column 12"));
  EXPECT_THAT(read_snapshot_json(""), FailsWith("EOF while parsing a value at line 1 column 0"));
  EXPECT_THAT(read_snapshot_json("7"),
              FailsWith("invalid type: integer `7`, expected struct Snapshot at line 1 column 1"));
  // The number fills column 76 and the error names 77, the character after it, because a number's
  // end is known only when the next character is seen. In the lone `7` above nothing follows, so
  // the column stays 1.
  EXPECT_THAT(
      read_snapshot_json(with(R"("steps":[])", R"("steps":[{"kind":1}])")),
      FailsWith("invalid type: integer `1`, expected variant identifier at line 1 column 77"));
}

// The bound is inclusive: a text of exactly that many bytes passes, and one byte more fails with
// the message carried by the limit.
TEST(SnapshotForms, SizeLimitIsCheckedWhileReading) {
  std::string text = write_snapshot_json(fixture_snapshot(3));
  const SizeLimit exact{text.size(), "报告超过上限"};
  EXPECT_TRUE(read_snapshot_json(text, exact));
  const SizeLimit short_by_one{text.size() - 1, "报告超过上限"};
  EXPECT_THAT(read_snapshot_json(text, short_by_one), FailsWith("报告超过上限"));
  // Whitespace past the bound counts too.
  EXPECT_THAT(read_snapshot_json(text + std::string(100, ' '), exact), FailsWith("报告超过上限"));

  const kv::test::ScratchDir scratch;
  const std::string path = scratch.path("snapshot.json");
  {
    LocalFileSink sink(path);
    // 3000 frames make a file of several hundred kilobytes, so the bound is also tested on input
    // far larger than the sink's 8192-byte threshold.
    ASSERT_TRUE(write_snapshot_json(sink, fixture_snapshot(3000)));
  }
  std::string big = slurp(path);
  auto file = json::FileSource::open(path);
  ASSERT_TRUE(file);
  EXPECT_THAT(read_snapshot_json(std::move(*file), SizeLimit{big.size() - 1, "报告超过上限"}),
              FailsWith("报告超过上限"));
  // The previous source was moved into the failed read, so the accepted case starts from a freshly
  // opened one.
  file = json::FileSource::open(path);
  ASSERT_TRUE(file);
  EXPECT_TRUE(read_snapshot_json(std::move(*file), SizeLimit{big.size(), "报告超过上限"}));
}

TEST(SnapshotForms, FileReadFailureGivesTheSystemText) {
  // A regular file whose every read fails (address 0 of the process's own memory).
  auto mem = json::FileSource::open("/proc/self/mem");
  // Opening may be impossible on other systems or under restrictions; then there is no read
  // failure to provoke, and the case is skipped.
  if (!mem) GTEST_SKIP() << "no readable /proc/self/mem here";
  auto r = read_snapshot_json(std::move(*mem));
  ASSERT_FALSE(r);
  // The error names the path and the system's own message with its number. It must not turn into a
  // JSON error such as an unexpected end of input.
  EXPECT_EQ(r.error().joined(), "/proc/self/mem · Input/output error (os error 5)");
}

}  // namespace
}  // namespace kv
