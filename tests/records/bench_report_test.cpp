// The bench test report: its rows, the exact indented file layout, the read-back from text and
// from files with the size bound checked before and while reading, and the version and evidence
// checks.
#include "records/bench_report_forms.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "json/reader.h"
#include "json/writer.h"
#include "read_helpers.h"
#include "records/bench_request_forms.h"
#include "support/fails_with.h"
#include "support/fifo.h"
#include "support/scratch.h"

namespace kv {
namespace {

using kv::test::FailsWith;

using live_test::Report;
using live_test::Row;
using records::testing::check_rows;
using records::testing::outcome;

Report small_report() {
  Report r;
  r.plan = {"t", {live_test::steps::Delay{5}}};
  r.rows = {{0, 10, 15, "passed", "5 ms", std::nullopt}};
  r.start_us = 10;
  r.end_us = 15;
  r.status = "passed";
  return r;
}

// A report with every part filled: device entries, two kinds of frames, a database.
Report full_report() {
  Report r;
  devices::Config cfg{"loopback", "lo", 1, false, true, 500, 2000, 115200};
  json::Object entry{{"config", write_device_config_json(cfg)},
                     {"received", json::Value(5)},
                     {"sent", json::Value(3)},
                     {"rx_fps", json::Value(0)},
                     {"tx_fps", json::Value(0)},
                     {"full_batches", json::Value(0)},
                     {"max_poll_gap_us", json::Value(1200)}};
  r.devices = json::Value(json::Array{json::Value(std::move(entry))});

  Frame sent;
  sent.key = {1, 0x7E0, false};
  sent.us = 1000;
  sent.dir = Dir::Tx;
  sent.data = {0x02, 0x10, 0x03};
  sent.source = SharedText(std::string("bench"));
  Frame got = sent;
  got.key.id = 0x7E8;
  got.us = 1500;
  got.set_original(77);
  got.dir = Dir::Rx;
  got.fd = true;
  got.brs = true;
  got.set_remote(3);
  r.frames = {sent, got};

  Match cond;
  cond.key = {1, 0x7E8, false};
  cond.data = {0x50};
  cond.mask = {0xFF};
  r.plan = {"诊断会话",
            {live_test::steps::Send{sent}, live_test::steps::Wait{cond, 1000},
             live_test::steps::Mark{"done \"ok\""}, live_test::steps::Delay{0}}};
  r.rows = {{0, 100, 1000, "passed", "已发送", 0},
            {1, 1000, 1500, "passed", "500 us", 1},
            {2, 1500, 1500, "passed", "done \"ok\"", std::nullopt},
            {3, 1500, 1600, "cancelled", "已取消", std::nullopt}};
  auto db = read_db_json(*json::parse(
      R"({"messages":[{"key":[1,2024],"name":"Resp","len":8,"sender":"ECU","fields":[{"name":"sid","start":0,"bits":8,"little":true,"signed":false,"factor":0.5,"offset":-40,"unit":"","labels":{"10":"a","2":"b"}}]}],"nodes":["ECU"],"warnings":[],"channel_nodes":{"1":["ECU"]}})"));
  EXPECT_TRUE(db) << db.error().joined();
  r.db = *db;
  r.start_us = 100;
  r.end_us = 1600;
  r.status = "cancelled";
  return r;
}

constexpr std::string_view kSmallFile = R"({
  "db": {
    "bindings": {},
    "catalogs": {},
    "channel_nodes": {},
    "files": [],
    "messages": [],
    "nodes": [],
    "warnings": []
  },
  "devices": null,
  "end_us": 15,
  "frames": [],
  "plan": {
    "name": "t",
    "steps": [
      {
        "kind": "delay",
        "ms": 5
      }
    ]
  },
  "rows": [
    {
      "detail": "5 ms",
      "end_us": 15,
      "evidence": null,
      "index": 0,
      "start_us": 10,
      "status": "passed"
    }
  ],
  "start_us": 10,
  "status": "passed",
  "version": 1
})";

TEST(BenchReportFile, SmallReportHasTheExactLayout) {
  EXPECT_EQ(report_file_text(small_report()), kSmallFile);
  // Through a sink, as the atomic file writer takes it.
  std::string out;
  json::StringSink sink{out};
  ASSERT_TRUE(write_report_file(sink, small_report()));
  EXPECT_EQ(out, kSmallFile);
}

TEST(BenchReportFile, FullReportReadsBackToAnEqualValue) {
  Report r = full_report();
  std::string text = report_file_text(r);
  auto back = read_report_text(text);
  ASSERT_TRUE(back) << back.error().joined();
  EXPECT_EQ(*back, r);
  EXPECT_EQ(write_report_json(*back), write_report_json(r));

  const kv::test::ScratchDir dir;
  dir.write("r.json", text);
  auto from_file = open_report_file(dir.path("r.json"));
  ASSERT_TRUE(from_file) << from_file.error().joined();
  EXPECT_EQ(*from_file, r);

  // What the file shows: the keys of the report and of each step sorted, the remote DLC only
  // where there is one.
  EXPECT_NE(text.find("\"condition\": {"), std::string::npos);
  EXPECT_LT(text.find("\"condition\""), text.find("\"kind\": \"wait\""));
  EXPECT_LT(text.find("\"kind\": \"wait\""), text.find("\"timeout_ms\": 1000"));
  EXPECT_EQ(text.find("\"remote\": 3"), text.rfind("\"remote\""));
  EXPECT_EQ(text.back(), '}');
}

TEST(BenchReportFile, Rows) {
  constexpr std::string_view ok =
      R"(OK {"index":0,"start_us":1,"end_us":2,"status":"passed","detail":"d","evidence":null})";
  check_rows<Row>({
      {R"({"index":0,"start_us":1,"end_us":2,"status":"passed","detail":"d"})", ok, ok},
      {R"({"index":0,"start_us":1,"end_us":2,"status":"passed","detail":"d","evidence":null})", ok,
       ok},
      {R"([0,1,2,"passed","d",null])", ok, ok},
      {R"([0,1,2,"passed","d",4])",
       R"(OK {"index":0,"start_us":1,"end_us":2,"status":"passed","detail":"d","evidence":4})",
       R"(OK {"index":0,"start_us":1,"end_us":2,"status":"passed","detail":"d","evidence":4})"},
      {R"([0,1,2,"passed","d"])", "~",
       "ERR invalid length 5, expected struct Row with 6 elements at line 1 column 20"},
      {R"([0,1,2,"passed","d",null,7])", "ERR invalid length 7, expected fewer elements in array",
       "ERR trailing characters at line 1 column 26"},
      {R"({"index":0,"start_us":1,"end_us":2,"status":"passed"})", "~",
       "ERR missing field `detail` at line 1 column 53"},
      {R"({"index":-1,"start_us":1,"end_us":2,"status":"passed","detail":"d"})", "~",
       "ERR invalid value: integer `-1`, expected usize at line 1 column 12"},
      {R"({"index":0,"index":0})", "", "ERR duplicate field `index` at line 1 column 19"},
  });
}

// A report document with one key replaced, added or dropped.
std::string small_with(std::string_view from, std::string_view to) {
  std::string t = json::to_compact(write_report_json(small_report()));
  auto at = t.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return t.replace(at, from.size(), to);
}

TEST(BenchReportFile, ReadingTheDocument) {
  const std::string compact = json::to_compact(write_report_json(small_report()));
  struct Case {
    std::string doc;
    std::string result;
  };
  const Case cases[] = {
      {compact, "OK"},
      {std::string(kSmallFile) + " \n\r\t", "OK"},
      {"  \n" + compact, "OK"},
      {compact + " {}", "ERR trailing characters at line 1 column 341"},
      {small_with(R"("devices":null,)", ""), "OK"},
      {small_with(R"(,"status":"passed")", ""), "ERR missing field `status` at line 1 column 275"},
      {small_with(R"("devices":null,)", R"("devices":null,"comment":{"a":[1,2]},)"), "OK"},
      {small_with(R"("rows":[)", R"("rows":[],"rows":[)"),
       "ERR duplicate field `rows` at line 1 column 215"},
      {small_with(R"("version":1)", R"("version":-1)"),
       "ERR invalid value: integer `-1`, expected u32 at line 1 column 340"},
      // A step read from text: its kind after its fields, or the array shape; a repeated kind.
      {small_with(R"({"kind":"delay","ms":5})", R"({"ms":5,"kind":"delay"})"), "OK"},
      {small_with(R"({"kind":"delay","ms":5})", R"(["delay",5])"), "OK"},
      {small_with(R"({"kind":"delay","ms":5})", R"({"kind":"delay","kind":"delay","ms":5})"),
       "ERR duplicate field `kind` at line 1 column 195"},
      {small_with(R"({"kind":"delay","ms":5})", R"({"kind":"delay","ms":5,"ms":6})"),
       "ERR duplicate field `ms` at line 1 column 203"},
      {"[1,null," +
           std::string(
               R"({"name":"t","steps":[]},[],[],{"messages":[],"nodes":[],"warnings":[]},1,2,"running"])"),
       "OK"},
      {"[1,null," +
           std::string(
               R"({"name":"t","steps":[]},[],[],{"messages":[],"nodes":[],"warnings":[]},1,2])"),
       "ERR invalid length 8, expected struct Report with 9 elements at line 1 column 83"},
      {"[1,null," +
           std::string(
               R"({"name":"t","steps":[]},[],[],{"messages":[],"nodes":[],"warnings":[]},1,2,"x",0])"),
       "ERR trailing characters at line 1 column 88"},
      {"\"report\"",
       "ERR invalid type: string \"report\", expected struct Report at line 1 column 8"},
      {"", "ERR EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.doc);
    EXPECT_EQ(outcome(read_report_text(c.doc)), c.result);
  }

  // A missing device snapshot reads as null; an unknown key is not kept.
  auto no_devices = read_report_text(small_with(R"("devices":null,)", R"("comment":"x",)"));
  ASSERT_TRUE(no_devices);
  EXPECT_TRUE(no_devices->devices.is_null());
  EXPECT_EQ(write_report_json(*no_devices), write_report_json(small_report()));
}

TEST(BenchReportFile, NestingBudgetOfTheDocument) {
  // The report object is level 1; the device snapshot adds the rest.
  auto nested = [](int levels) {
    return small_with(R"("devices":null)",
                      R"("devices":)" + std::string(levels, '[') + std::string(levels, ']'));
  };
  EXPECT_EQ(outcome(read_report_text(nested(126))), "OK");
  EXPECT_EQ(outcome(read_report_text(nested(127))),
            "ERR recursion limit exceeded at line 1 column 242");
}

TEST(BenchReportFile, VersionAndEvidenceChecks) {
  Report r = small_report();
  EXPECT_TRUE(check_report(r));
  r.version = 2;
  ASSERT_FALSE(check_report(r));
  EXPECT_THAT(check_report(r), FailsWith("报告版本或证据数量无效"));
  r.version = 0;
  EXPECT_FALSE(check_report(r));

  r = small_report();
  r.rows.assign(live_test::kMaxReportRows, r.rows[0]);
  EXPECT_TRUE(check_report(r));
  r.rows.push_back(r.rows[0]);
  EXPECT_FALSE(check_report(r));

  r = small_report();
  r.frames.assign(live_test::kMaxReportFrames, Frame{});
  EXPECT_TRUE(check_report(r));
  r.frames.push_back(Frame{});
  ASSERT_FALSE(check_report(r));
  EXPECT_THAT(check_report(r), FailsWith("报告版本或证据数量无效"));

  // The read-report action reads first, then checks.
  const kv::test::ScratchDir dir;
  dir.write("v2.json", small_with(R"("version":1)", R"("version":2)"));
  EXPECT_TRUE(read_report_file(dir.path("v2.json")));
  EXPECT_EQ(outcome(open_report_file(dir.path("v2.json"))), "ERR 报告版本或证据数量无效");
  Report many = small_report();
  many.rows.assign(live_test::kMaxReportRows + 1, many.rows[0]);
  dir.write("rows.json", report_file_text(many));
  EXPECT_EQ(outcome(open_report_file(dir.path("rows.json"))), "ERR 报告版本或证据数量无效");
}

TEST(BenchReportFile, FileErrorsCarryTheSystemText) {
  const kv::test::ScratchDir dir;
  EXPECT_EQ(outcome(open_report_file(dir.path("missing.json"))),
            "ERR " + dir.path("missing.json") + " · No such file or directory (os error 2)");
  EXPECT_EQ(outcome(open_report_file(dir.path(""))),
            "ERR " + dir.path("") + " · Is a directory (os error 21)");
}

TEST(BenchReportFile, SizeBoundAtAndPastSixtyFourMiB) {
  const kv::test::ScratchDir dir;
  const std::string text = report_file_text(small_report());
  std::string padded = text;
  padded.resize(live_test::kReportFileLimit, ' ');
  dir.write("exact.json", padded);
  EXPECT_EQ(outcome(open_report_file(dir.path("exact.json"))), "OK");

  // One byte more is refused by its size, whatever it holds.
  padded.push_back(' ');
  dir.write("over.json", padded);
  EXPECT_EQ(outcome(open_report_file(dir.path("over.json"))), "ERR 报告超过 64 MiB");
  padded.assign(live_test::kReportFileLimit + 1, 'x');
  dir.write("junk.json", padded);
  EXPECT_EQ(outcome(open_report_file(dir.path("junk.json"))), "ERR 报告超过 64 MiB");
}

TEST(BenchReportFile, BoundHoldsWhileReading) {
  const kv::test::ScratchDir dir;
  const std::string path = dir.write("grown.json", std::string(100, ' '));
  for (uint64_t limit : {99u, 50u, 0u}) {
    auto src = json::FileSource::open(path, {limit, "too big"});
    ASSERT_TRUE(src);
    uint64_t got = 0;
    while (src->next() >= 0) ++got;
    EXPECT_EQ(got, limit);
    // Never pulled past the one byte that proves the bound passed.
    EXPECT_EQ(src->pulled(), limit + 1);
    ASSERT_NE(src->failure(), nullptr);
    EXPECT_EQ(src->failure()->joined(), "too big");
  }
  auto exact = json::FileSource::open(path, {100, "too big"});
  ASSERT_TRUE(exact);
  while (exact->next() >= 0) {
  }
  EXPECT_EQ(exact->failure(), nullptr);
  EXPECT_EQ(exact->pulled(), 100u);

  // A pipe, whose size the file system does not know, is refused at once instead of being read
  // (or waited for until a writer comes).
  const kv::test::Fifo fifo(dir.path("pipe.json"));
  EXPECT_EQ(outcome(read_report_file(fifo.path(), 1000)), "ERR " + fifo.path() + " · 不是普通文件");
}

}  // namespace
}  // namespace kv
