// The project, log-library, database and mask actions through the request entry, as the request
// driver reaches them.
#include <gtest/gtest.h>

#include <filesystem>

#include <fmt/format.h>

#include "app/app_fixture.h"
#include "formats/export.h"
#include "formats/formats.h"
#include "json/reader.h"
#include "json/writer.h"
#include "records/frame_forms.h"
#include "support/case_name.h"
#include "support/reply_tree.h"
#include "support/scratch.h"
#include "workspace/demo.h"
#include "workspace/project_helpers.h"

namespace kv::app {
namespace {

using namespace kv::app::testing;
using kv::workspace::test::kMotorDbc;
using kv::workspace::test::kSmallAsc;
using kv::workspace::test::read_all;
using kv::workspace::test::write_all;
using ::testing::Not;
namespace fs = std::filesystem;

// Drives one App per test through JSON actions and checks both the replies and the state behind
// them. The App lives in app_; a test that assigns a new one there starts over with empty memory,
// so what it finds afterwards comes from the scratch folder. Marks and mask keys are reached by
// locking the state directly, everything else through ok and reply.
class LibraryActions : public kv::test::ScratchTest {
 protected:
  void SetUp() override { app_ = make_app(); }
  // The reply as the front-end reads it.
  json::Value ok(std::string_view action, const std::string& arg = "{}") {
    // For actions that must succeed, where the test goes on to read the value; a refusal is
    // checked through reply, whose result the FailsWith matcher takes.
    return testing::ok(*app_, action, arg);
  }
  Reply reply(std::string_view action, const std::string& arg = "{}") {
    return testing::reply(*app_, action, arg);
  }
  // The result already carries its JSON quotes, so callers splice it into an argument text without
  // adding their own.
  std::string qpath(std::string_view name) const { return json_quoted(path(name)); }
  // The current view's mask sets, as a project stores them.
  std::string manual_keys() {
    // Joins the keys with no separator and leaves the bits out: an empty string means no masks,
    // and a comparison with a single key's text also shows that no second key is there.
    auto st = app_->state.lock();
    std::string out;
    for (const auto& [key, mask] : st->slate.view.manual)
      out += json::to_compact(write_key_json(key));
    return out;
  }
  // Appends straight to the current log's events under the lock, without going through an action.
  void add_marks(std::vector<Mark> marks) {
    auto st = app_->state.lock();
    for (Mark& m : marks) st->slate.workspace.log.events.push_back(std::move(m));
  }
  // Returns a copy, so a list taken before a log switch or a new App can still be compared
  // afterwards.
  std::vector<Mark> marks() {
    auto st = app_->state.lock();
    return st->slate.workspace.log.events;
  }
  std::unique_ptr<App> app_;
};

// The view of the demo log. A switch takes as "ui" the view of the log being left, so this text
// goes with switches away from the demo and must come back on the switch to it.
const char* kDemoView =
    R"({"seq":6173,"b":7000,"left":1.5,"right":4.5,"filter":{"query":"181","view":2,"masked":true},"traces":[]})";
// The view of b.asc. Its seq and filter differ from those of kDemoView, so a view restored to the
// wrong log shows up at once.
const char* kLogView =
    R"({"seq":2,"b":3,"left":0,"right":1,"filter":{"query":"100"},"directory":"/d"})";

// Two logs each get a mask, a mark and a view; the project is saved, opened in a new App and
// switched both ways. The log list holds the logs other than the current one, so index 0 means
// b.asc first, the demo after the switch, and b.asc again later.
TEST_F(LibraryActions, TwoLogsSavedReopenedAndSwitchedKeepEveryView) {
  write_all(dir() / "b.asc", kSmallAsc);
  ASSERT_EQ(ok("logs_add", R"({"paths":[)" + qpath("b.asc") + "]}").find("logs")->as_array().size(),
            1u);

  // The demo log: a mask, a range mark with its second cursor and anchor.
  ok("mask", R"({"key":{"channel":1,"id":385},"bits":[0,1]})");
  add_marks({Mark{1'000'000, 2'000'000, 1'500'000, 42, "区间"}});
  // Taken before the switch, since marks() reads whichever log is current.
  const std::vector<Mark> demo_marks = marks();
  ok("logs_switch", std::string(R"({"index":0,"ui":)") + kDemoView + "}");
  EXPECT_EQ(manual_keys(), "");  // b.asc was never shown

  // The second log: its own mask and mark.
  ok("mask", R"({"key":{"channel":1,"id":256},"bits":[8]})");
  add_marks({Mark{2500, -1, 3500, 1, "点"}});
  const std::vector<Mark> b_marks = marks();
  // The reply is the project's title, the file name without its extension. No "bundle" is given,
  // so b.asc is referenced while the demo log, which has no file, is embedded.
  ASSERT_EQ(ok("save", R"({"path":)" + qpath("p.kvp") + R"(,"ui":)" + kLogView + "}"),
            json::Value("p"));

  const std::string text = read_all(dir() / "p.kvp");
  // The exact start pins several things at once: compact text, keys in alphabetical order, an
  // empty top-level "asc" because the current log is on disk, and the demo's text embedded under
  // "assets".
  EXPECT_TRUE(text.starts_with(R"({"asc":"","assets":{"label":"b.asc","logs":[{"asc":"base hex)"))
      << text.substr(0, 80);
  EXPECT_TRUE(text.ends_with(R"("version":2})"));
  EXPECT_EQ(text.find('\n'), std::string::npos);
  auto root = json::parse(text);
  ASSERT_TRUE(root);
  std::vector<std::string> keys;
  for (const auto& [k, v] : root->as_object()) keys.push_back(k);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"asc", "assets", "db", "events", "log", "ui", "version"}));
  // The log was added by its path in the scratch folder but is stored by its bare name, as it lies
  // beside the project file.
  EXPECT_EQ(*root->find("log"), json::Value("b.asc"));

  // Reopened in a fresh program.
  app_ = make_app();
  const json::Value ws = ok("open", R"({"path":)" + qpath("p.kvp") + "}");
  EXPECT_EQ(*ws.find("title"), json::Value("p"));
  EXPECT_EQ(*ws.find("ui")->find("seq"), json::Value(2u));
  EXPECT_EQ(*ws.find("ui")->find("directory"), json::Value("/d"));
  EXPECT_EQ(marks(), b_marks);
  EXPECT_EQ(manual_keys(), R"({"channel":1,"extended":false,"id":256})");
  const json::Value page = ok("page", R"({"size":1,"filter":{}})");
  EXPECT_EQ(*page.find("hasMasks"), json::Value(true));

  // Switch to the demo: its view comes back; then back to b.asc.
  const json::Value demo = ok("logs_switch", std::string(R"({"index":0,"ui":)") + kLogView + "}");
  // This view went through the saved file: it was filed on the first switch, written by the save
  // and read back by the new App.
  const json::Value& ui = *demo.find("ui");
  EXPECT_EQ(*ui.find("seq"), json::Value(6173u));
  EXPECT_EQ(*ui.find("b"), json::Value(7000u));
  EXPECT_EQ(*ui.find("left"), json::Value(1.5));
  // Same content as in kDemoView, but the keys come back in alphabetical order.
  EXPECT_EQ(json::to_compact(*ui.find("filter")), R"({"masked":true,"query":"181","view":2})");
  EXPECT_EQ(*demo.find("meta")->find("count"), json::Value(8997u));
  EXPECT_EQ(*demo.find("assets")->find("label"), json::Value("motor_run.asc"));
  EXPECT_EQ(marks(), demo_marks);
  EXPECT_EQ(manual_keys(), R"({"channel":1,"extended":false,"id":385})");
  // Still one entry: b.asc took the place that the demo left in the list.
  EXPECT_EQ(demo.find("assets")->find("logs")->as_array().size(), 1u);

  const json::Value b = ok("logs_switch", std::string(R"({"index":0,"ui":)") + kDemoView + "}");
  EXPECT_EQ(*b.find("ui")->find("seq"), json::Value(2u));
  EXPECT_EQ(json::to_compact(*b.find("ui")->find("filter")), R"({"query":"100"})");
  EXPECT_EQ(marks(), b_marks);
  EXPECT_EQ(manual_keys(), R"({"channel":1,"extended":false,"id":256})");
}

// A demo with a user's file in the working folder that bears the name of the demo's log.
struct DemoCase {
  // Names the test instance, through NameFromWhat.
  const char* what;
  // The action that loads the demo.
  const char* action;
  // A view, not a copy, so the name must outlive the test; the cases pass workspace constants.
  std::string_view log_name;
  uint64_t frames;  // the demo log's
};

// Works with bare file names, which resolve against the scratch folder as working folder. A file
// there with exactly the demo log's name would be picked up by any code that treats that name as a
// path.
class DemoLogBesideAFileOfItsName : public kv::test::InScratchTest,
                                    public ::testing::WithParamInterface<DemoCase> {
 protected:
  // The decoy is written before the demo is loaded, so it already exists when the demo's log gets
  // its name. A failed ASSERT here also keeps the test body from running.
  void SetUp() override {
    app_ = make_app();
    // The user's own log under the demo log's name, in that name's format: other frames.
    auto decoy = formats::import_bytes(kSmallAsc, "decoy");
    ASSERT_TRUE(decoy);
    // Kept to tell the two logs apart later: a frame count equal to this one means the file was
    // read, one equal to the case's frames means the demo's log was.
    decoy_frames_ = decoy->frames.size();
    ASSERT_TRUE(
        formats::export_frames(std::string(GetParam().log_name), *decoy, 0, UINT64_MAX, {}));
    ok(GetParam().action, R"({"path":"","ui":{}})");
  }
  json::Value ok(std::string_view action, const std::string& arg = "{}") {
    return testing::ok(*app_, action, arg);
  }
  Reply reply(std::string_view action, const std::string& arg = "{}") {
    return testing::reply(*app_, action, arg);
  }
  // Dereferences both lookups unchecked, so callers first assert that the reply is an object.
  static uint64_t count(const json::Value& ws) { return ws.find("meta")->find("count")->as_uint(); }
  // The bare name rather than the scratch path, because that is the text that coincides with the
  // demo log's label.
  std::string decoy() const { return json_quoted(GetParam().log_name); }

  std::unique_ptr<App> app_;
  uint64_t decoy_frames_ = 0;
};

// The demo's log is never read back from, referenced as or guarded as the user's file.
TEST_P(DemoLogBesideAFileOfItsName, IsNeverTakenForThatFile) {
  const DemoCase& c = GetParam();
  const std::string demo = R"({"path":"","ui":{}})";

  // A plain save embeds the demo's log.
  ok("save", R"({"path":"p.kvp","ui":{}})");
  auto root = json::parse(read_all(dir() / "p.kvp"));
  ASSERT_TRUE(root);
  // An empty "log" with a filled "asc" means embedded; the demo log's name in "log" would make a
  // later open read the decoy.
  EXPECT_EQ(*root->find("log"), json::Value(""));
  EXPECT_FALSE(root->find("asc")->as_string().empty());

  // Left for another log, it is filed embedded; switching back brings its frames, not the file's.
  write_all(dir() / "b.asc", kSmallAsc);
  ASSERT_THAT(reply("logs_add", R"({"paths":["b.asc"]})"), Succeeds());
  // Leaves the demo for b.asc, which files the demo's log in the list that the next lines look at.
  const json::Value other = ok("logs_switch", R"({"index":0,"ui":{}})");
  ASSERT_TRUE(other.is_object());
  const json::Array& filed = other.find("assets")->find("logs")->as_array();
  ASSERT_EQ(filed.size(), 1u);
  // An empty path is how an embedded log is told from one that is read from disk.
  EXPECT_EQ(*filed[0].find("path"), json::Value(""));
  const json::Value back = ok("logs_switch", R"({"index":0,"ui":{}})");
  ASSERT_TRUE(back.is_object());
  // For the multiplexing demo this must be 6 frames; reading the name as a path would give
  // decoy_frames_ instead.
  EXPECT_EQ(count(back), c.frames);
  EXPECT_EQ(*back.find("assets")->find("label"), json::Value(std::string(c.log_name)));

  // The user's file is no input of the demo project: it can be added, imported, and written.
  ok(c.action, demo);
  EXPECT_THAT(reply("logs_add", R"({"paths":[)" + decoy() + "]}"), Succeeds());
  // Loads the demo afresh, because the decoy has just been added to the project and importing it
  // would be refused as already present.
  ok(c.action, demo);
  const json::Value imported = ok("import", R"({"path":)" + decoy() + "}");
  ASSERT_TRUE(imported.is_object());
  EXPECT_EQ(count(imported), decoy_frames_);
  // Imported, it is the current log's own file.
  EXPECT_THAT(reply("import", R"({"path":)" + decoy() + "}"),
              FailsWith("日志已在工程中，请从日志管理切换"));
  ok(c.action, demo);
  // Must stay the last step: it overwrites the decoy with database text, so the file can no longer
  // be imported as a log.
  EXPECT_THAT(reply("save_dbc", R"({"channel":1,"path":)" + decoy() + "}"), Succeeds());
}

// The frame counts are fixed by the demos themselves; a change to a demo's generated log has to be
// matched here.
INSTANTIATE_TEST_SUITE_P(
    Demos, DemoLogBesideAFileOfItsName,
    ::testing::Values(DemoCase{"motor demo", "demo", workspace::kMotorLogName, 8997},
                      DemoCase{"multiplexing demo", "mux_demo", workspace::kMuxLogName, 6},
                      DemoCase{"dual channel demo", "dual_demo", workspace::kDualLogName, 18}),
    kv::test::NameFromWhat());

// A bundle must open without any outside file: chosen logs are embedded, the rest left out, and
// database links removed.
TEST_F(LibraryActions, BundleEmbedsChosenLogsAndThinsTheDatabase) {
  write_all(dir() / "b.asc", kSmallAsc);
  write_all(dir() / "c.asc", kSmallAsc);
  write_all(dir() / "two.dbc",
            "BU_: X\n\nBO_ 801 Two: 8 X\n SG_ S : 0|8@1+ (1,0) [0|255] \"\" X\n");
  ok("logs_add", R"({"paths":[)" + qpath("b.asc") + "," + qpath("c.asc") + "]}");
  ok("dbc", R"({"path":)" + qpath("two.dbc") + R"(,"channel":2})");
  // includeLogs holds positions in the log list, from 0 in the order added, so 1 picks c.asc;
  // includeDb holds channel numbers, so 1 keeps channel 1 and drops the message just loaded on
  // channel 2.
  const std::string ui = R"({"includeLogs":[1],"includeDb":[1],"directory":"/x","traces":[]})";
  ok("save", R"({"path":)" + qpath("bundle.kvp") + R"(,"bundle":true,"ui":)" + ui + "}");
  auto root = json::parse(read_all(dir() / "bundle.kvp"));
  ASSERT_TRUE(root);
  const json::Array& logs = root->find("assets")->find("logs")->as_array();
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(*logs[0].find("name"), json::Value("c.asc"));
  EXPECT_EQ(*logs[0].find("path"), json::Value(""));
  EXPECT_FALSE(logs[0].find("asc")->as_string().empty());
  EXPECT_TRUE(root->find("assets")->find("sources")->as_array().empty());
  const json::Value& db = *root->find("db");
  EXPECT_EQ(db.find("messages")->as_array().size(), 5u);  // channel 2's message is gone
  // With files and bindings emptied, opening the bundle has no .dbc to look for, while the
  // definitions themselves stay in "messages".
  EXPECT_TRUE(db.find("files")->as_array().empty());
  EXPECT_TRUE(db.find("bindings")->as_object().empty());
  EXPECT_FALSE(root->find("asc")->as_string().empty());  // the demo log, embedded
  // Unlike a plain save, which keeps the directory, a bundle clears it; the two include lists
  // steer the save and are not stored.
  EXPECT_EQ(*root->find("ui")->find("directory"), json::Value(""));
  EXPECT_EQ(root->find("ui")->find("includeLogs"), nullptr);
  EXPECT_EQ(root->find("ui")->find("includeDb"), nullptr);
  // The bundle opens with none of the files.
  fs::remove(dir() / "b.asc");
  fs::remove(dir() / "c.asc");
  fs::remove(dir() / "two.dbc");
  const json::Value ws = ok("open", R"({"path":)" + qpath("bundle.kvp") + "}");
  EXPECT_EQ(*ws.find("meta")->find("count"), json::Value(8997u));
  EXPECT_TRUE(ws.find("missing")->as_array().empty());
  // Loads c.asc from its embedded text, as the file itself was removed above.
  ok("logs_switch", R"({"index":0,"ui":{}})");
}

TEST_F(LibraryActions, FailedSavesLeaveTheTargetAndTheWorkspaceAlone) {
  // Marker content: a save that opened the target before finding its error would have truncated or
  // replaced it.
  write_all(dir() / "p.kvp", "previous");
  const json::Value before = ok("init");
  // No log has been added, so position 0 is already out of range and is reported as a changed
  // list.
  EXPECT_THAT(
      reply("save", R"({"path":)" + qpath("p.kvp") + R"(,"bundle":true,"ui":{"includeLogs":[0]}})"),
      FailsWith("日志清单已变化"));
  EXPECT_THAT(reply("save", R"({"path":)" + qpath("p.kvp") + R"(,"ui":[]})"),
              FailsWith("工程设置无效"));
  EXPECT_THAT(reply("save", R"({"ui":{}})"), FailsWith("未选择文件"));
  EXPECT_EQ(read_all(dir() / "p.kvp"), "previous");
  EXPECT_EQ(ok("init"), before);
  // A plain save succeeds over it and only the title changes in memory.
  EXPECT_EQ(ok("save", R"({"path":)" + qpath("motor.run.kvp") + R"(,"ui":{}})"),
            json::Value("motor.run"));
  EXPECT_EQ(*ok("init").find("title"), json::Value("motor.run"));
}

// Each bad project must be refused with its own message and leave the init reply unchanged. A
// version given as a string counts as absent, and ID 2048 (0x800) is one past the largest standard
// CAN ID, 0x7FF.
TEST_F(LibraryActions, OpenRefusalsKeepTheCurrentProject) {
  const json::Value before = ok("init");
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {R"({"db":{}})", "缺少版本"},
      {R"({"version":"2"})", "缺少版本"},
      {R"({"version":7})", "不支持的工程版本"},
      {R"({"version":1,"templates":[{"frame":[1,2048,false]}]})", "CAN ID 0x800 超出范围"},
      {R"({"version":1,"ui":{"masks":5},"databases":[{"channel":1}]})", "缺少定义"},
      {R"({"version":1,"log":"gone.asc"})",
       "缺少日志 · " + path("gone.asc") + ": No such file or directory"},
      // Stored masks that do not restore: checked before anything is installed.
      {R"({"version":2,"db":[{},[],[],{},[],[],{}],"ui":{"masks":{"manual":[[{"channel":0,"id":1},[]]]}}})",
       "通道应在 1–256 之间"},
      {R"({"version":2,"db":[{},[],[],{},[],[],{}],"ui":{"masks":{"manual":[],"baseline":[1,0,10]}}})",
       "区间内没有同一报文的连续有效帧"},
  };
  for (const Case& c : cases) {
    write_all(dir() / "x.kvp", c.text);
    EXPECT_THAT(reply("open", R"({"path":)" + qpath("x.kvp") + "}"), FailsWith(c.error)) << c.text;
  }
  EXPECT_EQ(ok("init"), before);
  // The demo has no masks to lose, so one is set first; a refused open that had already replaced
  // the masks would now be noticed.
  ok("mask", R"({"key":{"channel":1,"id":385},"bits":[4]})");
  // Picked by position: entry 6 is the one with a mask on channel 0. Inserting a case before it
  // means changing this index. The file is written again because the loop left the last case's
  // text in it.
  write_all(dir() / "x.kvp", cases[6].text);
  EXPECT_THAT(reply("open", R"({"path":)" + qpath("x.kvp") + "}"), Not(Succeeds()));
  EXPECT_EQ(manual_keys(), R"({"channel":1,"extended":false,"id":385})");

  // A version-1 file opens with its converted snapshot.
  write_all(dir() / "v1.kvp", R"({"version":1,"bitRate":0,"selected":4})");
  const json::Value v1 = ok("open", R"({"path":)" + qpath("v1.kvp") + "}");
  // The old "bitRate" 0 is converted to a rate of 125, and "selected" 4 becomes the view's seq.
  EXPECT_EQ(*v1.find("ui")->find("port")->find("rate"), json::Value(125u));
  EXPECT_EQ(*v1.find("ui")->find("seq"), json::Value(4u));
  EXPECT_EQ(*v1.find("title"), json::Value("v1"));
  // The mask set before the refused open is gone now that an open has succeeded.
  EXPECT_EQ(manual_keys(), "");
}

// Going back drops what was done during the review, here a mask, and uses up the stored project,
// so a second call fails like the first one before any review.
TEST_F(LibraryActions, BackWithoutReviewFails) {
  EXPECT_THAT(reply("back"), FailsWith("无历史工程"));
  start_review(*app_);
  ok("mask", R"({"key":{"channel":1,"id":385},"bits":[4]})");  // allowed during a review
  const json::Value ws = ok("back");
  EXPECT_EQ(*ws.find("review"), json::Value(false));
  EXPECT_EQ(manual_keys(), "");  // the slate before the review
  EXPECT_THAT(reply("back"), FailsWith("无历史工程"));
}

TEST_F(LibraryActions, LibraryRefusals) {
  write_all(dir() / "b.asc", kSmallAsc);
  EXPECT_THAT(reply("logs_add", R"({"paths":[]})"), FailsWith("请选择日志"));
  EXPECT_THAT(reply("logs_add", R"({"paths":"x"})"),
              FailsWith("invalid type: string \"x\", expected a sequence"));
  // The request is refused as a whole: the list is still empty further down, although the first of
  // the two paths was good.
  EXPECT_THAT(reply("logs_add", R"({"paths":[)" + qpath("b.asc") + "," + qpath("b.asc") + "]}"),
              FailsWith("日志重复 · " + path("b.asc")));
  EXPECT_THAT(reply("logs_add", R"({"paths":[)" + qpath("none.asc") + "]}"),
              FailsWith("缺少日志 · " + path("none.asc") + ": No such file or directory"));
  EXPECT_TRUE(ok("init").find("assets")->find("logs")->as_array().empty());
  ok("logs_add", R"({"paths":[)" + qpath("b.asc") + "]}");
  // The duplicate is found although the path is spelled differently, so the comparison is not on
  // the raw text; the message repeats the path as it was given.
  EXPECT_THAT(reply("logs_add", R"({"paths":[)" + json_quoted(dir().string() + "/./b.asc") + "]}"),
              FailsWith("日志重复 · " + dir().string() + "/./b.asc"));
  // The list holds one log, so 1 is the first position out of range. Leaving the index out gives
  // the same error.
  EXPECT_THAT(reply("logs_remove", R"({"index":1})"), FailsWith("日志不存在"));
  EXPECT_THAT(reply("logs_remove", "{}"), FailsWith("日志不存在"));
  EXPECT_THAT(reply("logs_switch", R"({"index":1,"ui":{}})"), FailsWith("无效日志"));
  EXPECT_THAT(reply("logs_switch", R"({"index":0,"ui":3})"), FailsWith("工程视图无效"));
  // Refused even though b.asc is the very entry being relocated: the new path must not be in the
  // project yet.
  EXPECT_THAT(reply("logs_switch", R"({"index":0,"ui":{},"relocate":)" + qpath("b.asc") + "}"),
              FailsWith("日志已在工程中"));
  write_all(dir() / "moved.asc", kSmallAsc);
  const json::Value moved =
      ok("logs_switch", R"({"index":0,"ui":{},"relocate":)" + qpath("moved.asc") + "}");
  // Relocating changes where the log is read from but not its label, which stays "b.asc".
  EXPECT_EQ(*moved.find("meta")->find("source"), json::Value(path("moved.asc")));
  EXPECT_EQ(*moved.find("assets")->find("label"), json::Value("b.asc"));
  // The switch filed the demo's log at position 0, so this removes the demo and leaves the list
  // empty. Here "logs" is at the top of the reply, not under "assets".
  const json::Value left = ok("logs_remove", R"({"index":0})");
  EXPECT_TRUE(left.find("logs")->as_array().empty());
}

TEST_F(LibraryActions, MasksBaselineAndCompareOnTheMotorDemo) {
  EXPECT_THAT(reply("mask", R"({"key":{"channel":0,"id":385},"bits":[1]})"),
              FailsWith("通道应在 1–256 之间"));
  EXPECT_THAT(reply("mask", R"({"key":{"channel":1,"id":2048},"bits":[1]})"),
              FailsWith("CAN ID 0x800 超出范围"));
  // Bit 3 is valid and 512 is not: a 64-byte payload has bits 0 to 511. The empty manual_keys
  // below shows that the valid bit was not applied either.
  EXPECT_THAT(reply("mask", R"({"key":{"channel":1,"id":385},"bits":[3,512]})"),
              FailsWith("位越界"));
  EXPECT_THAT(reply("mask", R"({"key":{"channel":1,"id":385},"bits":[-1]})"),
              FailsWith("invalid value: integer `-1`, expected u64"));
  EXPECT_EQ(manual_keys(), "");
  EXPECT_THAT(reply("compare", R"({"from":0,"to":100,"filter":{}})"),
              FailsWith("请先在稳态区间建立基线"));
  // Both ends at 5 make an empty interval, which is refused.
  EXPECT_THAT(reply("baseline", R"({"from":5,"to":5,"filter":{}})"),
              FailsWith("请在曲线上右键设置不同的 B 游标"));
  EXPECT_THAT(reply("baseline", R"({"from":0,"to":1000,"filter":{"query":"1,x"}})"),
              FailsWith("请用逗号分隔十六进制 ID 或范围"));

  // Steady at 0 rpm before the step at 2.5 s; the run-up changes the speed bits.
  EXPECT_EQ(ok("baseline", R"({"from":100000,"to":2400000,"filter":{"channel":1}})"),
            json::Value(json::Array{}));
  // The baseline is reported as channel, start and end in microseconds, the order in which a
  // project file stores it too.
  EXPECT_EQ(
      *ok("page", R"({"size":1,"filter":{}})").find("baseline"),
      json::Value(json::Array{json::Value(1u), json::Value(100'000u), json::Value(2'400'000u)}));
  // The baseline was built on channel 1, so a comparison filtered to channel 2 has nothing to
  // compare with.
  EXPECT_THAT(reply("compare", R"({"from":2500000,"to":5000000,"filter":{"channel":2}})"),
              FailsWith("请选择建立基线的通道，或重新建立基线"));
  // Starts where the baseline ended, 0.1 s before the step at 2.5 s, so the changes of the run-up
  // fall inside the interval.
  const json::Value rows = ok("compare", R"({"from":2400000,"to":5000000,"filter":{"channel":1}})");
  ASSERT_TRUE(rows.is_array());
  ASSERT_FALSE(rows.as_array().empty());
  std::set<uint64_t> ids;
  uint64_t last_id = 0;
  for (const json::Value& r : rows.as_array()) {
    const uint64_t id = r.find("key")->find("id")->as_uint();
    // Equal IDs are allowed, since rows are per bit and one message can have several.
    EXPECT_GE(id, last_id);  // messages in key order
    last_id = id;
    ids.insert(id);
    EXPECT_NE(r.find("bit"), nullptr);
    EXPECT_GE(r.find("us")->as_uint(), 2'400'000u);
    EXPECT_GE(r.find("count")->as_uint(), 1u);
  }
  EXPECT_TRUE(ids.count(0x180));  // the speed command
  EXPECT_TRUE(ids.count(0x181));  // the motor speed following it
  // Removes the baseline along with the masks, as both page fields show.
  ok("clear_masks");
  const json::Value page = ok("page", R"({"size":1,"filter":{}})");
  EXPECT_EQ(*page.find("baseline"), json::Value(nullptr));
  EXPECT_EQ(*page.find("hasMasks"), json::Value(false));
}

TEST_F(LibraryActions, DatabaseFilesAndEdits) {
  write_all(dir() / "motor.dbc", kMotorDbc);
  // Every message of the file is already defined on channel 1.
  EXPECT_EQ(json::to_compact(ok("dbc", R"({"path":)" + qpath("motor.dbc") + R"(,"channel":1})")),
            R"({"conflicts":["Motor_Command","Motor_Status"]})");
  // With "replace" false the existing definitions win. Both messages of the file conflict, so
  // nothing is taken from it and it is not listed as a file of the database.
  const json::Value kept =
      ok("dbc", R"({"path":)" + qpath("motor.dbc") + R"(,"channel":1,"replace":false})");
  EXPECT_TRUE(kept.find("db")->find("files")->as_array().empty());
  const json::Value replaced =
      ok("dbc", R"({"path":)" + qpath("motor.dbc") + R"(,"channel":1,"replace":true})");
  EXPECT_EQ(*replaced.find("db")->find("files"),
            json::Value(json::Array{json::Value(path("motor.dbc"))}));
  EXPECT_THAT(reply("dbc", R"({"path":)" + qpath("none.dbc") + "}"),
              FailsWith(path("none.dbc") + " · No such file or directory"));

  // save_dbc: never over an input file; the text reads back.
  EXPECT_THAT(reply("save_dbc", R"({"path":)" + qpath("motor.dbc") + R"(,"channel":1})"),
              FailsWith("请选择新文件，不能覆盖输入文件"));
  // Channel 9 has no definitions; the check comes before the file is created, as the next line
  // confirms.
  EXPECT_THAT(reply("save_dbc", R"({"path":)" + qpath("out.dbc") + R"(,"channel":9})"),
              FailsWith("通道无定义"));
  EXPECT_FALSE(fs::exists(dir() / "out.dbc"));
  ASSERT_EQ(ok("save_dbc", R"({"path":)" + qpath("out.dbc") + R"(,"channel":1})"), json::Value());
  EXPECT_NE(read_all(dir() / "out.dbc").find("BO_ 385 Motor_Status"), std::string::npos);

  // relocate_db
  EXPECT_THAT(reply("relocate_db", R"({"old":"/x.dbc","path":)" + qpath("out.dbc") + "}"),
              FailsWith("找不到原始关联"));
  // out.dbc was written by save_dbc above, so it defines the same channel 1 messages and can stand
  // in for motor.dbc.
  const json::Value moved =
      ok("relocate_db", R"({"old":)" + qpath("motor.dbc") + R"(,"path":)" + qpath("out.dbc") + "}");
  EXPECT_EQ(*moved.find("db")->find("files"),
            json::Value(json::Array{json::Value(path("out.dbc"))}));
  EXPECT_TRUE(moved.find("missing")->as_array().empty());
  fs::remove(dir() / "out.dbc");
  // The list follows the disk: the file was there at the relocation and is reported once it has
  // been deleted.
  EXPECT_EQ(json::to_compact(*ok("init").find("missing")),
            json::to_compact(json::Array{json::Value(path("out.dbc"))}));

  // define and properties
  const std::string message =
      R"({"key":{"channel":1,"id":385},"name":"Motor_Status","len":8,"sender":"MCU","props":{"comment":"","values":{}},"fields":[]})";
  // Without "update" an ID that is already defined is refused; with it, the message is replaced
  // whole, so its empty "fields" removes the old ones.
  EXPECT_THAT(reply("define", R"({"message":)" + message + "}"), FailsWith("报文 ID 已存在"));
  const json::Value defined = ok("define", R"({"update":true,"message":)" + message + "}");
  EXPECT_TRUE(defined.find("messages")->as_array()[1].find("fields")->as_array().empty());
  EXPECT_THAT(reply("properties", R"({"key":{"channel":1,"id":999}})"), FailsWith("未找到报文"));
  const json::Value props = ok(
      "properties",
      R"({"key":{"channel":1,"id":385},"message":{"comment":"状态","values":{}},"fields":{},"catalog":{"definitions":{},"network":{"comment":"","values":{}},"nodes":{}}})");
  EXPECT_EQ(*props.find("messages")->as_array()[1].find("props")->find("comment"),
            json::Value("状态"));

  // compare_db: refused while not offline; a preview is a JSON text.
  set_mode(*app_, Mode::Virtual);
  EXPECT_THAT(reply("compare_db", R"({"path":"x","channel":1})"),
              FailsWith("请在离线状态比较 DBC"));
  // Needed before the next check, which would otherwise get the refusal for the mode instead of
  // the one for the absent path.
  set_mode(*app_, Mode::Offline);
  EXPECT_THAT(reply("compare_db", R"({"channel":1})"), FailsWith("未选择文件"));

  // The stored text of a bound file is the baseline for its own path and channel only: the
  // file bound on channel 2, changed and bound on channel 3, then changed once more.
  const auto two = [](int max) {
    return fmt::format("BU_: X\n\nBO_ 801 Two: 8 X\n SG_ S : 0|8@1+ (1,0) [0|{}] \"\" X\n", max);
  };
  write_all(dir() / "two.dbc", two(255));
  ok("dbc", R"({"path":)" + qpath("two.dbc") + R"(,"channel":2})");
  write_all(dir() / "two.dbc", two(100));
  ok("dbc", R"({"path":)" + qpath("two.dbc") + R"(,"channel":3})");
  write_all(dir() / "two.dbc", two(50));
  // The file now says 50, channel 3 was bound when it said 100, and channel 2 when it said 255.
  // Compared on channel 3, the one message gives one entry, an outside change.
  const json::Value text = ok("compare_db", R"({"path":)" + qpath("two.dbc") + R"(,"channel":3})");
  auto preview = json::parse(text.as_string());
  ASSERT_TRUE(preview) << text.as_string();
  EXPECT_EQ(*preview->find("baseline"), json::Value(true));
  const json::Array& entries = preview->find("entries")->as_array();
  ASSERT_EQ(entries.size(), 1u) << text.as_string();
  EXPECT_EQ(*entries[0].find("kind"), json::Value("外部修改"));
  // The same path is bound on channels 2 and 3, but a binding belongs to a path and channel
  // together, so channel 1 is refused.
  EXPECT_THAT(reply("compare_db", R"({"path":)" + qpath("two.dbc") + R"(,"channel":1})"),
              FailsWith("未绑定此 DBC"));
}

}  // namespace
}  // namespace kv::app
