// The comparison actions and signal discovery through the request entry, on the motor demo with
// an exported segment of it and a stretched copy added to the project.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <optional>

#include "app/app_fixture.h"
#include "formats/asc.h"
#include "json/reader.h"
#include "json/writer.h"
#include "support/case_name.h"
#include "support/scratch.h"
#include "workspace/demo.h"
#include "workspace/project_helpers.h"

namespace kv::app {
namespace {

using namespace kv::app::testing;
using kv::workspace::test::read_all;
using kv::workspace::test::write_all;
using ::testing::StartsWith;
namespace fs = std::filesystem;

// Pasted unquoted into the "trace" argument, so it has to stay a complete JSON object. Id 385 is
// 0x181, the id that the discovery test and the page filter "181" use as well. With factor 1.0 and
// offset 0.0 the physical value equals the raw 16-bit number.
constexpr std::string_view kTrace =
    R"({"key":{"channel":1,"id":385},"temporary":false,"field":{"name":"MotorSpeed","start":0,)"
    R"("bits":16,"little":true,"signed":false,"float_type":0,"factor":1.0,"offset":0.0,)"
    R"("min":null,"max":null,"unit":"rpm","labels":{},"receiver":"","tentative":false,)"
    R"("selector":false,"mux":null,"props":{"comment":"","values":{}}}})";

// The demo log with every time stretched by 100 ppm: a clock running fast.
std::string stretched_demo() {
  formats::Log log = workspace::load_demo().value().log;
  // Times are rounded to whole microseconds, so the stretch is not exact for each frame: 18006000
  // becomes 18007800.6 and is stored as 18007801. That is why the fit below is compared with a
  // tolerance.
  for (Frame& f : log.frames) {
    f.us = static_cast<uint64_t>(std::llround(static_cast<double>(f.us) * 1.0001));
    // A frame that carries an original time gets the stretched one there too, so its two times
    // agree. A frame without one stays without.
    if (f.original()) f.set_original(f.us);
  }
  return formats::log_to_text(log).value();
}

class OverlayActions : public kv::test::ScratchTest {
 protected:
  void SetUp() override {
    app_ = make_app();
    // The segment is cut out by time in microseconds, 2 s to 16 s, and keeps the demo's clock. It
    // must be on disk before logs_add names it.
    ok("export",
       R"({"path":)" + json_quoted(path("segment.asc")) + R"(,"from":2000000,"to":16000000})");
    write_all(dir() / "stretched.asc", stretched_demo());
    ok("logs_add", R"({"paths":[)" + json_quoted(path("segment.asc")) + "," +
                       json_quoted(path("stretched.asc")) + "]}");
  }
  // The testing:: qualifier is needed here and in reply: inside the class the plain name finds the
  // member itself, which does not take an App.
  json::Value ok(std::string_view action, const std::string& arg = "{}") {
    return testing::ok(*app_, action, arg);
  }
  Reply reply(std::string_view action, const std::string& arg = "{}") {
    return testing::reply(*app_, action, arg);
  }
  // overlay_open of the current log and the given project logs on channel 1.
  std::string open_arg(std::string_view token, std::vector<int> logs, int seq = 100) {
    // The null index stands for the current log and always comes first, so project log i lands one
    // place later in the answers. For {0, 1} the sources are current log, segment, stretched copy.
    std::string sources = R"([{"index":null,"channel":1})";
    for (int i : logs) sources += R"(,{"index":)" + std::to_string(i) + R"(,"channel":1})";
    return R"({"token":)" + json_quoted(token) + R"(,"trace":)" + std::string(kTrace) +
           R"(,"sources":)" + sources + R"(],"seq":)" + std::to_string(seq) + "}";
  }
  // One window per source, the same for all.
  static std::string read_arg(std::string_view token, size_t sources, std::string_view window,
                              std::string_view graph = "false") {
    // The number of windows has to match the sources that were opened, or the read is refused as
    // changed sources. The graph text is pasted in as raw JSON, which lets a test pass a value
    // that is no boolean.
    std::string windows = "[";
    for (size_t i = 0; i < sources; ++i) windows += (i ? "," : "") + std::string(window);
    return R"({"token":)" + json_quoted(token) + R"(,"windows":)" + windows + R"(],"graph":)" +
           std::string(graph) + "}";
  }
  // The guard lives until the count has been copied out, so the caller gets a plain number and
  // holds no lock afterwards.
  uint64_t current_count() {
    auto st = app_->state.lock();
    return st->slate.workspace.log.frames.size();
  }
  std::unique_ptr<App> app_;
};

// From 0 to 20 s, wide enough for the demo's samples, the last of which is at 18006000. The cursor
// comes before b here; another read swaps the two.
constexpr std::string_view kWindow = R"({"from":0,"to":20000000,"cursor":8200000,"b":10340000})";

TEST_F(OverlayActions, OpenAnswersEverySourceAndAFailedOpenKeepsThePrevious) {
  // Answers come in the order of the sources. The demo's anchor at 200000 lies before the
  // segment's start at 2000000, and the segment answers null for its own.
  EXPECT_EQ(json::to_compact(ok("overlay_open", open_arg("t1", {0}))),
            R"([{"anchor":200000,"count":1793,"first":6000,"last":18006000},)"
            R"({"anchor":null,"count":1392,"first":2006000,"last":15996000}])");
  // Four openings fail in a row, each for a different reason: no second log, sources that are no
  // list, a log named twice, an empty token. None of them may disturb t1, which the read after
  // them checks.
  EXPECT_THAT(reply("overlay_open", open_arg("t2", {})),
              FailsWith("请选择当前日志和另外 1–7 份日志"));
  EXPECT_THAT(
      reply("overlay_open", R"({"token":"t2","trace":)" + std::string(kTrace) + R"(,"sources":3})"),
      FailsWith("invalid type: integer `3`, expected a sequence"));
  EXPECT_THAT(reply("overlay_open", open_arg("t2", {0, 0})), FailsWith("不可重复选择日志"));
  EXPECT_THAT(reply("overlay_open", open_arg("", {0})), FailsWith("缺少对比标识"));
  EXPECT_THAT(reply("overlay_read", read_arg("t2", 2, kWindow)), FailsWith("请重新开始对比"));
  ok("overlay_read", read_arg("t1", 2, kWindow));
  // A later opening replaces the comparison, whatever its token.
  ok("overlay_open", open_arg("t2", {0, 1}));
  EXPECT_THAT(reply("overlay_read", read_arg("t1", 2, kWindow)), FailsWith("请重新开始对比"));
  // The token is right this time, but t2 was opened with three sources and the read brings two
  // windows.
  EXPECT_THAT(reply("overlay_read", read_arg("t2", 2, kWindow)), FailsWith("对比来源已变更"));
}

TEST_F(OverlayActions, ReadsCursorsRangesAndCurvesOfEveryLog) {
  ok("overlay_open", open_arg("t", {0}));
  // The aligned cursors read 3000 in both logs, and the interval has statistics.
  const json::Value r =
      ok("overlay_read",
         read_arg("t", 2, R"({"from":0,"to":20000000,"cursor":10340000,"b":8200000})", "\"yes\""));
  // The cursor at 10340000 lies after b at 8200000, and the range still has a mean, so the two may
  // come in either order. The value can be compared exactly because the signal is a whole number
  // with factor 1.0.
  for (const json::Value& entry : r.as_array()) {
    EXPECT_EQ(entry.find("hit")->find("value")->as_number(), 3000.0);
    EXPECT_TRUE(entry.find("range")->find("mean")->is_number());
    EXPECT_EQ(entry.find("points"), nullptr);  // "graph" that is not a boolean counts as false
  }
  const json::Value g = ok("overlay_read", read_arg("t", 2, kWindow, "true"));
  EXPECT_GT(g.as_array()[0].find("points")->as_array().size(), 10u);
  // A window that ends before it starts is refused, here 5 to 4. The next one lacks both "to" and
  // "cursor", and the message names "to".
  EXPECT_THAT(reply("overlay_read", read_arg("t", 2, R"({"from":5,"to":4,"cursor":0})")),
              FailsWith("时间窗口无效"));
  EXPECT_THAT(reply("overlay_read", read_arg("t", 2, R"({"from":0})")),
              FailsWith("missing field `to`"));
}

TEST_F(OverlayActions, FitsTheSegmentExactlyAndTheStretchedCopyToItsPpm) {
  ok("overlay_open", open_arg("t", {0, 1}));
  const json::Value fit = ok("overlay_fit", R"({"token":"t"})");
  ASSERT_EQ(fit.as_array().size(), 3u);
  // The current log is the one the others are fitted to, so its own place in the list is null
  // rather than an identity fit.
  EXPECT_TRUE(fit.as_array()[0].is_null());
  const json::Value& exact = fit.as_array()[1];
  // Exact comparisons hold because the export cuts the log without moving a frame: a time of
  // 2006000 in the demo is 2006000 in the segment. A loss of microseconds in the written text
  // would show up here.
  EXPECT_EQ(exact.find("scale")->as_number(), 1.0);
  EXPECT_EQ(exact.find("delta")->as_number(), 0.0);
  EXPECT_EQ(exact.find("rms")->as_number(), 0.0);
  EXPECT_EQ(exact.find("source")->as_uint(), exact.find("reference")->as_uint());
  // A factor of 1.0001 is 100 parts per million; the tolerance of 0.01 leaves room for the
  // rounding to whole microseconds.
  EXPECT_NEAR(fit.as_array()[2].find("ppm")->as_number(), 100.0, 0.01);
}

TEST_F(OverlayActions, StaleTokensAndClosing) {
  ok("overlay_open", open_arg("t", {0}));
  // Closing with a stale token answers null like a real close but changes nothing, which the fit
  // on the next line proves.
  EXPECT_TRUE(ok("overlay_close", R"({"token":"stale"})").is_null());
  ok("overlay_fit", R"({"token":"t"})");
  EXPECT_THAT(reply("overlay_fit", R"({"token":7})"), FailsWith("请重新开始对比"));
  EXPECT_TRUE(ok("overlay_close", R"({"token":"t"})").is_null());
  // The arguments carry nothing but the token, yet the answer is about the comparison and not
  // about missing windows or a missing path. The token is therefore checked before the rest. The
  // jump has its own text for the same state.
  for (const char* action : {"overlay_read", "overlay_fit", "overlay_report"})
    EXPECT_THAT(reply(action, R"({"token":"t"})"), FailsWith("请重新开始对比")) << action;
  EXPECT_THAT(reply("overlay_jump", R"({"token":"t","index":0})"), FailsWith("对比已关闭"));
}

struct ReportCase {
  const char* what;
  const char* path;    // in the scratch folder; "" for none, "@segment" for the project log
  // Pasted in as raw JSON, so a row can give it the wrong type or shape.
  const char* report;  // the "report" argument
  // Sent as a JSON string; an empty one is still sent, as empty text.
  const char* csv;
  const char* expected;
};

// Most rows break one thing and keep the rest valid, so the message shows which check refused. The
// segment row also fixes an order: its .asc extension is not allowed either, but the answer is
// about overwriting an input.
const ReportCase kReports[] = {
    {"no path", "", R"({"version":1,"logs":[]})", "", "未选择文件"},
    {"an input file", "@segment", R"({"version":1,"logs":[]})", "",
     "请选择新文件，不能覆盖输入文件"},
    {"version as a float", "r.json", R"({"version":1.0,"logs":[]})", "", "无效比较报告"},
    {"version as a text", "r.json", R"({"version":"1","logs":[]})", "", "无效比较报告"},
    {"version 2", "r.json", R"({"version":2,"logs":[]})", "", "无效比较报告"},
    {"no logs list", "r.json", R"({"version":1,"logs":{}})", "", "无效比较报告"},
    {"not an object", "r.json", R"([1])", "", "无效比较报告"},
    {"another extension", "r.txt", R"({"version":1,"logs":[]})", "x", "请选择 JSON 或 CSV"},
    {"empty CSV text", "r.csv", R"({"version":1,"logs":[]})", "", "报告内容为空"},
};

class OverlayReports : public OverlayActions, public ::testing::WithParamInterface<ReportCase> {};

TEST_P(OverlayReports, RefuseAndWriteNothing) {
  const ReportCase& c = GetParam();
  ok("overlay_open", open_arg("t", {0}));
  // The object is left open on purpose: the path is added only for rows that have one, and the
  // closing brace comes with the request.
  std::string arg =
      R"({"token":"t","report":)" + std::string(c.report) + R"(,"csv":)" + json_quoted(c.csv);
  const std::string p = std::string(c.path) == "@segment" ? path("segment.asc") : path(c.path);
  if (*c.path) arg += R"(,"path":)" + json_quoted(p);
  // Read before the request and compared after it, so a refusal that had already written to the
  // target would be noticed.
  const std::string before = *c.path ? read_all(p) : "";
  EXPECT_THAT(reply("overlay_report", arg + "}"), FailsWith(c.expected));
  if (*c.path) {
    EXPECT_EQ(read_all(p), before);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, OverlayReports, ::testing::ValuesIn(kReports),
                         kv::test::NameFromWhat());

TEST_F(OverlayActions, ReportsAreWrittenAsJsonOrCsvAndNotOverTheRecording) {
  ok("overlay_open", open_arg("t", {0}));
  const std::string report = R"({"version":1,"created":"now","logs":[{"log":"a"}],"fits":[]})";
  // The extension is matched without regard to case. The JSON is written anew rather than copied:
  // keys sorted, two spaces of indent, no newline at the end.
  ok("overlay_report",
     R"({"token":"t","path":)" + json_quoted(path("r.JSON")) + R"(,"report":)" + report + "}");
  EXPECT_EQ(read_all(dir() / "r.JSON"),
            "{\n  \"created\": \"now\",\n  \"fits\": [],\n  \"logs\": [\n    {\n      \"log\": "
            "\"a\"\n    }\n  ],\n  \"version\": 1\n}");
  ok("overlay_report", R"({"token":"t","path":)" + json_quoted(path("r.csv")) + R"(,"report":)" +
                           report + R"(,"csv":"log\r\na\r\n"})");
  // The CSV text follows a UTF-8 byte order mark and keeps its CRLF line ends. The \r\n in the raw
  // string above are JSON escapes, decoded when the request is read.
  EXPECT_EQ(read_all(dir() / "r.csv"), "\xEF\xBB\xBFlog\r\na\r\n");
  // The recording is named .json so that the extension passes and the refusal can only come from
  // the file being the one recorded to.
  record_runtime_to(*app_, path("rec.json"));
  const std::string recorded = read_all(dir() / "rec.json");
  EXPECT_THAT(reply("overlay_report", R"({"token":"t","path":)" + json_quoted(path("rec.json")) +
                                          R"(,"report":)" + report + "}"),
              FailsWith("不能覆盖当前记录"));
  EXPECT_EQ(read_all(dir() / "rec.json"), recorded);
}

TEST_F(OverlayActions, JumpLandsOnTheSampleInTheComparedLog) {
  ok("overlay_open", open_arg("t", {0}));
  const json::Value r = ok("overlay_read", read_arg("t", 2, kWindow));
  // Entry 1 of the read is project log 0, since the current log takes entry 0. The seq found there
  // is what the jump has to be given.
  const uint64_t seq = r.as_array()[1].find("hit")->find("seq")->as_uint();
  const json::Value ws =
      ok("overlay_jump", R"({"token":"t","index":0,"ui":{},"seq":)" + std::to_string(seq) + "}");
  // 6993 is the frame count of the whole segment, against 8997 for the demo, so the current log
  // has been swapped.
  EXPECT_EQ(ws.find("meta")->find("count")->as_uint(), 6993u);
  EXPECT_EQ(ws.find("assets")->find("label")->as_string(), "segment.asc");
  // The demo log is filed away; the segment left the list.
  const auto& logs = ws.find("assets")->find("logs")->as_array();
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_EQ(logs[1].find("name")->as_string(), "motor_run.asc");
  // The logs behind the comparison have changed places, so the jump also ends it.
  EXPECT_THAT(reply("overlay_read", read_arg("t", 2, kWindow)), FailsWith("请重新开始对比"));
  EXPECT_EQ(current_count(), 6993u);
}

struct JumpCase {
  const char* what;
  const char* arg;
  const char* expected;
};

// The comparison holds project log 0 only, while the project has two: index 2 does not exist,
// index 1 exists but was not opened. Frame 3098 is a sample of the signal, as later jumps show, so
// in the last row the view is what gets refused.
const JumpCase kJumps[] = {
    {"another token", R"({"token":"u","index":0,"seq":1})", "对比已关闭"},
    {"no index", R"({"token":"t","seq":1})", "日志不存在"},
    {"index past the logs", R"({"token":"t","index":2,"seq":1})", "日志不存在"},
    {"a log not compared", R"({"token":"t","index":1,"seq":1})", "来源已变更"},
    {"a frame that is no sample", R"({"token":"t","index":0,"seq":1})", "对比样本不存在"},
    {"seq missing counts as 0", R"({"token":"t","index":0,"ui":{}})", "对比样本不存在"},
    {"a view that is no object", R"({"token":"t","index":0,"seq":3098,"ui":3})", "工程视图无效"},
};

class OverlayJumps : public OverlayActions, public ::testing::WithParamInterface<JumpCase> {};

TEST_P(OverlayJumps, RefuseAndLeaveEverythingAsItWas) {
  ok("overlay_open", open_arg("t", {0}));
  EXPECT_THAT(reply("overlay_jump", GetParam().arg), FailsWith(GetParam().expected));
  EXPECT_EQ(current_count(), 8997u);
  // A refused jump also leaves the comparison open, with the same token and sources.
  ok("overlay_read", read_arg("t", 2, kWindow));
}

INSTANTIATE_TEST_SUITE_P(Table, OverlayJumps, ::testing::ValuesIn(kJumps),
                         kv::test::NameFromWhat());

TEST_F(OverlayActions, JumpRefusesALogThatChangedSinceTheOpening) {
  ok("overlay_open", open_arg("t", {0}));
  // Gives the view a filter with a hit count of its own, so a jump that reset the view before
  // refusing would be seen.
  ok("page", R"({"size":10,"focus":40,"filter":{"query":"181"}})");
  uint64_t hits = 0;
  {
    // The count is copied in a block of its own, so the lock is released before the requests below
    // work on the same state.
    auto st = app_->state.lock();
    hits = st->slate.view.hits;
  }
  // The segment again, every frame a millisecond later.
  formats::Log moved = workspace::load_demo().value().log;
  // Every frame of the demo goes into the replacement, so it differs from the opened segment in
  // frame count as well as in times.
  for (Frame& f : moved.frames) {
    f.us += 1'000;
    f.set_original(f.us);
  }
  write_all(dir() / "segment.asc", formats::log_to_text(moved).value());
  EXPECT_THAT(reply("overlay_jump", R"({"token":"t","index":0,"ui":{},"seq":3098})"),
              FailsWith("日志已变化，请重新比较"));
  EXPECT_EQ(current_count(), 8997u);
  {
    auto st = app_->state.lock();
    EXPECT_EQ(st->slate.view.hits, hits);
    EXPECT_EQ(st->slate.workspace.assets.logs.size(), 2u);
  }
  // The open comparison still answers although the file behind one of its logs has been replaced.
  ok("overlay_read", read_arg("t", 2, kWindow));
}

TEST_F(OverlayActions, JumpReadsARelocatedFileForAMissingLog) {
  ok("overlay_open", open_arg("t", {0}));
  // The project still points at segment.asc, so the log now counts as missing. The moved file has
  // the same content and passes as the log that was opened.
  fs::rename(dir() / "segment.asc", dir() / "moved.asc");
  // A file that already belongs to another project log cannot stand in for the missing one.
  EXPECT_THAT(reply("overlay_jump", R"({"token":"t","index":0,"ui":{},"seq":3098,"relocate":)" +
                                        json_quoted(path("stretched.asc")) + "}"),
              FailsWith("日志已在工程中"));
  EXPECT_THAT(reply("overlay_jump", R"({"token":"t","index":0,"ui":{},"seq":3098})"),
              FailsWith(StartsWith("缺少日志 · ")));
  const json::Value ws =
      ok("overlay_jump", R"({"token":"t","index":0,"ui":{},"seq":3098,"relocate":)" +
                             json_quoted(path("moved.asc")) + "}");
  EXPECT_EQ(ws.find("meta")->find("count")->as_uint(), 6993u);
}

// A cancel that arrives once the table's steps are done, as a user's cancel during the work
// would: the import reset of the request is behind it.
void cancel_in_handler(App& app) {
  // The hook returns no error, so the request goes on as normal and meets only the cancel flag. It
  // stays installed until set_fault({}) takes it out.
  app.set_fault([&app](std::string_view) -> std::optional<Error> {
    app.cancel_import.store(true);
    return std::nullopt;
  });
}

TEST_F(OverlayActions, ACancelAnswersTheActionsOwnText) {
  cancel_in_handler(*app_);
  EXPECT_THAT(reply("overlay_open", open_arg("t", {0, 1})), FailsWith("已取消对比"));
  app_->set_fault({});
  // Nothing here clears cancel_import; the opening succeeds because each such request resets the
  // flag at its start.
  ok("overlay_open", open_arg("t", {0}));
  cancel_in_handler(*app_);
  EXPECT_THAT(reply("overlay_jump", R"({"token":"t","index":0,"ui":{},"seq":3098})"),
              FailsWith("已取消跳转"));
  app_->set_fault({});
  // The cancelled jump has neither swapped the current log nor closed the comparison.
  EXPECT_EQ(current_count(), 8997u);
  ok("overlay_read", read_arg("t", 2, kWindow));
}

// ---- signal discovery ----

TEST_F(OverlayActions, DiscoveryReadsItsArgumentsAndTheCurrentLog) {
  const json::Value all = ok("bench_discover", R"({"key":{"channel":1,"id":385}})");
  // The same 1793 samples that overlay_open counts for this key in the demo.
  EXPECT_EQ(all.find("count")->as_uint(), 1793u);
  EXPECT_EQ(all.find("sampled")->as_uint(), 1793u);
  EXPECT_EQ(all.find("bytes")->as_array().size(), 8u);
  // The request left "extended" out, and the answer fills it in as false.
  EXPECT_EQ(json::to_compact(*all.find("key")), R"({"channel":1,"extended":false,"id":385})");
  // Arguments of another kind take their defaults.
  EXPECT_EQ(ok("bench_discover", R"({"key":{"channel":1,"id":385},"from":-5,"to":"end"})")
                .find("count")
                ->as_uint(),
            1793u);
  // Samples come every 10 ms, so the second from 2006000 to 2996000 holds 100 of them.
  EXPECT_EQ(ok("bench_discover", R"({"key":{"channel":1,"id":385},"from":2000000,"to":2999999})")
                .find("count")
                ->as_uint(),
            100u);
  EXPECT_THAT(reply("bench_discover", R"({"key":"x"})"),
              FailsWith("invalid type: string \"x\", expected struct Key"));
  EXPECT_THAT(reply("bench_discover", R"({"key":{"channel":1,"id":385},"from":5,"to":4})"),
              FailsWith("分析区间无效"));
  EXPECT_THAT(reply("bench_discover", R"({"key":{"channel":1,"id":2047}})"),
              FailsWith("至少需要同一报文的三个有效样本"));
  app_->testing.store(true);
  EXPECT_THAT(reply("bench_discover", R"({"key":{"channel":1,"id":385}})"),
              FailsWith("请先退出证据回看或虚拟测试"));
  // The flag is cleared before the review starts, so the next refusal comes from the review alone.
  // Its key is malformed, yet the answer is about the mode: the mode is checked before the key is
  // read.
  app_->testing.store(false);
  start_review(*app_);
  EXPECT_THAT(reply("bench_discover", R"({"key":3})"), FailsWith("请先退出证据回看或虚拟测试"));
  EXPECT_THAT(reply("bench_status"), Succeeds());
}

}  // namespace
}  // namespace kv::app
