// The workspace actions through the request entry, as the request driver reaches them: the fresh
// start on the motor demo, the three demos, filtering, paging, detail, curves, readouts, previews
// and importing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/app_fixture.h"
#include "json/reader.h"
#include "json/writer.h"
#include "records/db_forms.h"
#include "support/reply_tree.h"
#include "support/scratch.h"

namespace kv::app {
namespace {

using namespace kv::app::testing;
using ::testing::HasSubstr;
using ::testing::Not;

// The result of find is dereferenced unchecked, so the key must be one that the reply carries; a
// wrong key breaks the test itself instead of failing an expectation.
uint64_t u(const json::Value& v, std::string_view key) { return v.find(key)->as_uint(); }

// Folds both outcomes into one string, so a filter case fits on one line: "count/hits" when the
// page is served, otherwise the error text. Count is the rows of the chosen view and hits the
// frames that passed the filter. They differ once a view folds frames together: 0x180 in the
// change view gives 218 rows from 1801 hits.
std::string page_count(App& app, std::string_view filter) {
  // The filter is pasted in as raw JSON, so callers pass a complete object such as {"channel":2},
  // not a quoted string.
  const std::string arg =
      std::string(R"({"start":0,"size":160,"filter":)") + std::string(filter) + "}";
  auto r = answer_request(app, "page", arg_of(arg));
  if (!r) return r.error();
  return std::to_string(u(*r, "count")) + "/" + std::to_string(u(*r, "hits"));
}

// Gives the traces back as JSON text, ready to be pasted into a series request, so the tests plot
// the curves the workspace itself proposes.
std::string traces_of(const json::Value& ws) {
  return json::to_compact(*ws.find("ui")->find("traces"));
}

// Pins the start state that the other tests build on: 8997 frames, three traces and frame 6173
// selected. A change to the demo log shows up here first, and then in the counts used further
// down.
TEST(WorkspaceActions, FreshStartShowsTheMotorDemo) {
  auto app = make_app();
  const json::Value ws = ok(*app, "init");
  EXPECT_EQ(*ws.find("title"), json::Value("电机台架"));
  const json::Value& meta = *ws.find("meta");
  EXPECT_EQ(u(meta, "count"), 8997u);
  EXPECT_EQ(meta.find("events")->as_array().size(), 4u);
  EXPECT_EQ(u(meta, "duration"), 18'008'000u);
  EXPECT_EQ(json::to_compact(*meta.find("channels")), "[1,2]");
  EXPECT_EQ(*meta.find("source"), json::Value("motor_run.asc"));
  EXPECT_EQ(*ws.find("ui")->find("seq"), json::Value(6173u));
  EXPECT_EQ(ws.find("ui")->find("traces")->as_array().size(), 3u);
  EXPECT_EQ(ws.find("db")->find("messages")->as_array().size(), 5u);

  // The selected frame reads MotorSpeed exactly 3000.
  const json::Value d = ok(*app, "detail", R"({"seq":6173})");
  // Times are whole microseconds, so this is 12.346 s into the log.
  EXPECT_EQ(u(d, "us"), 12'346'000u);
  EXPECT_EQ(*d.find("name"), json::Value("Motor_Status"));
  EXPECT_EQ(json::to_compact(*d.find("values")), "[3000.0,42.0,0.0]");
  EXPECT_EQ(json::to_compact(*d.find("active")), "[true,true,true]");
  EXPECT_EQ(*d.find("frame")->find("dir"), json::Value("Rx"));

  // The page around the selected frame.
  const json::Value p = ok(*app, "page", R"({"start":0,"size":160,"focus":6173,"filter":{}})");
  EXPECT_EQ(u(p, "count"), 8997u);
  // With an empty filter each frame is a row of its own, so the row position equals the sequence
  // number.
  EXPECT_EQ(u(p, "pos"), 6173u);
  EXPECT_EQ(u(p, "seq"), 6173u);
  // The focus overrides the requested start of 0 and centres the page: 6173 less half of the 160
  // rows is 6093.
  EXPECT_EQ(u(p, "start"), 6093u);
  EXPECT_EQ(p.find("rows")->as_array().size(), 160u);
  EXPECT_TRUE(p.find("baseline")->is_null());
  EXPECT_EQ(*p.find("hasMasks"), json::Value(false));
}

// Covers the query grammar through counts. The per-ID totals are those listed in IdViewPeriods, so
// the sums can be checked by hand.
TEST(WorkspaceActions, FilterTexts) {
  auto app = make_app();
  EXPECT_EQ(page_count(*app, R"({"query":"181"})"), "1793/1793");
  // A plain query is read as hexadecimal, and the prefix is optional and may be in upper case.
  EXPECT_EQ(page_count(*app, R"({"query":"0X181"})"), "1793/1793");
  // A range includes both of its ends and the comma adds further IDs: 1801 + 1793 + 1801 = 5395.
  EXPECT_EQ(page_count(*app, R"({"query":"180-181,280"})"), "5395/5395");
  // The full-width comma, as a Chinese input method types it, separates items just like the ASCII
  // one.
  EXPECT_EQ(page_count(*app, R"({"query":"180-181，280"})"), "5395/5395");
  EXPECT_EQ(page_count(*app, R"({"query":"321"})"), "360/360");
  EXPECT_EQ(page_count(*app, R"({"channel":2})"), "360/360");
  EXPECT_EQ(page_count(*app, R"({"dir":"Tx"})"), "1801/1801");
  // A query can also be a signal name. It selects the frames of the message that carries the
  // signal, here 0x181, hence the same 1793.
  EXPECT_EQ(page_count(*app, R"({"query":"MotorSpeed"})"), "1793/1793");
  // Matches part of a message name regardless of case, as Motor_Status is found by "motor_". The
  // other 1801 of the 3594 frames belong to a second message.
  EXPECT_EQ(page_count(*app, R"({"name":"motor_"})"), "3594/3594");
  // The question mark leaves one hex digit of the byte open.
  EXPECT_EQ(page_count(*app, R"({"data":"00 0F ?1"})"), "1801/1801");
  EXPECT_EQ(page_count(*app, R"({"query":"180,xyz"})"), "请用逗号分隔十六进制 ID 或范围");
  // A trailing comma leaves an empty item, which is refused just like text that is not
  // hexadecimal.
  EXPECT_EQ(page_count(*app, R"({"query":"180,"})"), "请用逗号分隔十六进制 ID 或范围");
  EXPECT_EQ(page_count(*app, R"({"query":"181-180"})"), "ID 范围无效");
  // One above 0x1FFFFFFF, the largest 29-bit extended ID.
  EXPECT_EQ(page_count(*app, R"({"query":"20000000"})"), "ID 范围无效");
  EXPECT_EQ(page_count(*app, R"({"data":"B"})"), "HEX 请按完整字节输入");
  EXPECT_EQ(page_count(*app, R"({"data":"ZZ"})"), "无效 HEX");
  // A wrong JSON type is caught while the request is decoded. The comparison covers just the 13
  // characters of the prefix, so the rest of the wording may change.
  EXPECT_EQ(page_count(*app, R"({"view":"x"})").substr(0, 13), "invalid type:");
  // A filter error leaves the rows of the last good filter.
  const json::Value p = ok(*app, "page", R"({"start":0,"size":1,"filter":{}})");
  EXPECT_EQ(u(p, "count"), 8997u);
}

// The ID view has one row per ID. The six expected counts add up to 8997, so no frame is lost or
// counted twice.
TEST(WorkspaceActions, IdViewPeriods) {
  auto app = make_app();
  const json::Value p = ok(*app, "page", R"({"start":0,"size":160,"filter":{"view":1}})");
  const auto& rows = p.find("rows")->as_array();
  // Must be an ASSERT: the loop below indexes six rows and would run past the end of a shorter
  // list.
  ASSERT_EQ(rows.size(), 6u);
  struct Want {
    uint32_t id;
    uint64_t count;
    // In milliseconds.
    double period, jitter;
  };
  // The period is the time from first to last frame divided by the gaps between them, one fewer
  // than the frames: 17,950,000 us over 359 gaps is 50 ms for 0x321. The values are written as
  // divisions because they are compared exactly, and 18,000,000 / 1792 / 1000 has no short decimal
  // form.
  const Want want[] = {{0x180, 1801, 18'000'000.0 / 1800 / 1000, 0.0},
                       {0x181, 1793, 18'000'000.0 / 1792 / 1000, 80.0},
                       {0x201, 1801, 10.0, 0.0},
                       {0x280, 1801, 10.0, 0.0},
                       {0x310, 1441, 18'000'000.0 / 1440 / 1000, 10.0},
                       {0x321, 360, 17'950'000.0 / 359 / 1000, 0.0}};
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(u(*rows[i].find("key"), "id"), want[i].id);
    EXPECT_EQ(u(rows[i], "count"), want[i].count);
    EXPECT_EQ(rows[i].find("period")->as_number(), want[i].period) << want[i].id;
    EXPECT_EQ(rows[i].find("jitter")->as_number(), want[i].jitter) << want[i].id;
  }
  EXPECT_EQ(u(rows[1], "seq"), 8995u);  // the last 0x181 frame
  // The time focus in the ID view picks the row whose frame time is nearest.
  const json::Value t =
      ok(*app, "page", R"({"start":0,"size":160,"time":18008000,"filter":{"view":1}})");
  // Positions count from 0, so this is the 0x310 row.
  EXPECT_EQ(u(t, "pos"), 4u);
}

TEST(WorkspaceActions, ChangeViewRows) {
  auto app = make_app();
  const json::Value p =
      ok(*app, "page", R"({"start":0,"size":400,"filter":{"view":2,"query":"180"}})");
  // 218 frames changed the payload, out of the 1801 that passed the filter.
  EXPECT_EQ(u(p, "count"), 218u);
  EXPECT_EQ(u(p, "hits"), 1801u);
  const json::Value& first = p.find("rows")->as_array()[0];
  EXPECT_EQ(u(first, "us"), 2'500'000u);
  EXPECT_EQ(json::to_compact(*first.find("diff")), "[3,232,0,0,0,0,0,0]");
  EXPECT_EQ(u(first, "previous"), 1245u);
  // All 1801 frames pass the filter, yet none is listed, so the first frame of an ID does not
  // count as a change by itself.
  EXPECT_EQ(page_count(*app, R"({"view":2,"query":"201"})"), "0/1801");
}

// The order of requests matters here: stats and nearest name no traces and answer from the curves
// that the last series request left behind.
TEST(WorkspaceActions, CurvesReadoutsAndNearest) {
  auto app = make_app();
  const json::Value ws = ok(*app, "init");
  const std::string traces = traces_of(ws);
  const json::Value s =
      ok(*app, "series", R"({"from":0,"to":18008000,"width":100,"traces":)" + traces + "}");
  ASSERT_EQ(s.as_array().size(), 3u);
  for (const auto& curve : s.as_array()) {
    EXPECT_FALSE(curve.as_array().empty());
    // A curve is thinned to the plot width, with at most four points per column and four to spare:
    // 404 points for a width of 100.
    EXPECT_LE(curve.as_array().size(), 4u * 100 + 4);
  }
  // Torque is constant: first and last point of each column.
  EXPECT_EQ(s.as_array()[2].as_array().front().as_array()[1], json::Value(40.0));

  // Index 1 of the reply is MotorSpeed, as the replies follow the order of the traces in the
  // series request.
  const json::Value st = ok(*app, "stats", R"({"seq":6173,"time":12346000})");
  ASSERT_EQ(st.as_array().size(), 3u);
  const json::Value& speed = st.as_array()[1];
  EXPECT_EQ(*speed.find("value"), json::Value(3000.0));
  EXPECT_EQ(u(speed, "seq"), 6173u);
  EXPECT_EQ(*speed.find("stale"), json::Value(false));
  EXPECT_EQ(u(st.as_array()[0], "time"), 12'350'000u);  // 4 ms away beats 6 ms
  // Giving a second time b adds a range to each readout. Between 2.500 s and 2.536 s the samples
  // are 0, 65, 126 and 183, which makes a mean of 374 / 4 = 93.5.
  const json::Value ranged = ok(*app, "stats", R"({"time":2500000,"b":2536000})");
  const json::Value& r = *ranged.as_array()[1].find("range");
  EXPECT_EQ(*r.find("min"), json::Value(0.0));
  EXPECT_EQ(*r.find("max"), json::Value(183.0));
  EXPECT_EQ(*r.find("mean"), json::Value((0.0 + 65 + 126 + 183) / 4));
  EXPECT_EQ(*r.find("delta"), json::Value(183.0));

  EXPECT_EQ(ok(*app, "nearest", R"({"line":1,"time":12346000})"), json::Value(6173u));
  // Before the first sample, the nearest one is the first 0x181 frame, number 3.
  EXPECT_EQ(ok(*app, "nearest", R"({"line":1,"time":0})"), json::Value(3u));
  EXPECT_TRUE(ok(*app, "nearest", R"({"line":3,"time":0})").is_null());

  // The preview curve has a cache of its own.
  const json::Value field = *ws.find("ui")->find("traces")->as_array()[2].find("field");
  const json::Value pc = ok(*app, "preview_curve",
                            R"({"trace":{"key":{"channel":1,"id":640},"temporary":true,"field":)" +
                                json::to_compact(field) + "}}");
  EXPECT_FALSE(pc.as_array().empty());
  // This request carries no width, so the bound is fixed: 2 * 480 + 2 = 962 points.
  EXPECT_LE(pc.as_array().size(), 2u * 480 + 2);
  // Still three readouts, which shows that the preview did not replace the plotted curves.
  EXPECT_EQ(ok(*app, "stats", R"({"time":0})").as_array().size(), 3u);

  // Limits of the series request.
  const std::string one = json::to_compact(ws.find("ui")->find("traces")->as_array()[0]);
  std::string many = "[" + one;
  // Starting at 1 adds 32 copies to the first trace, 33 in all and one over the limit.
  for (int i = 1; i < 33; ++i) many += "," + one;
  many += "]";
  EXPECT_THAT(reply(*app, "series", R"({"traces":)" + many + "}"),
              FailsWith("最多同时显示 32 条曲线"));
  EXPECT_EQ(ok(*app, "series", R"({"traces":[]})"), json::Value::array());
  // The empty series request just before has replaced the three curves, so there is nothing left
  // to read out.
  EXPECT_EQ(ok(*app, "stats"), json::Value::array());
}

TEST(WorkspaceActions, SampleAndDetail) {
  auto app = make_app();
  // ID 385 is 0x181. Frame 0 has another ID, so the search moves on to frame 3, while frame 8 in
  // the next case is itself a match.
  EXPECT_EQ(u(ok(*app, "sample", R"({"key":{"channel":1,"id":385},"seq":0})"), "seq"), 3u);
  EXPECT_EQ(u(ok(*app, "sample", R"({"key":{"channel":1,"id":385},"seq":8})"), "seq"), 8u);
  // ID 2457 (0x999) does not occur in the log, which gives null and not an error.
  EXPECT_TRUE(ok(*app, "sample", R"({"key":{"channel":1,"id":2457}})").is_null());
  // Frames are numbered from 0, so 8996 is the last one and 8997 is the first number out of range.
  EXPECT_THAT(reply(*app, "detail", R"({"seq":8997})"), FailsWith("找不到原始帧"));
  const json::Value d = ok(*app, "detail", R"({"seq":24})");  // 0x321: no database message
  EXPECT_TRUE(d.find("name")->is_null());
  EXPECT_TRUE(d.find("values")->as_array().empty());
}

// The 18 frames are eight DrivePower, eight SensorResponse, one extended frame (16) and one error
// frame (17); the filter counts below follow from that split.
TEST(WorkspaceActions, DualDemo) {
  auto app = make_app();
  const json::Value ws = ok(*app, "dual_demo", R"({"path":"ignored","ui":{}})");
  EXPECT_EQ(*ws.find("title"), json::Value("双通道 BLF"));
  EXPECT_EQ(u(*ws.find("meta"), "count"), 18u);
  EXPECT_EQ(*ws.find("ui")->find("dualDemo"), json::Value(true));
  const json::Value ch1 = ok(*app, "detail", R"({"seq":0})");
  EXPECT_EQ(*ch1.find("name"), json::Value("DrivePower"));
  EXPECT_EQ(json::to_compact(*ch1.find("values")), "[12.5,0.0]");
  const json::Value ch2 = ok(*app, "detail", R"({"seq":1})");
  EXPECT_EQ(*ch2.find("name"), json::Value("SensorResponse"));
  EXPECT_EQ(json::to_compact(*ch2.find("values")), "[100.25,0.0]");
  EXPECT_EQ(*ch2.find("fd"), json::Value(true));
  // For CAN FD the DLC is a code and not a length: 9 stands for 12 bytes.
  EXPECT_EQ(u(ch2, "dlc"), 9u);
  const json::Value ext = ok(*app, "detail", R"({"seq":16})");
  EXPECT_TRUE(ext.find("name")->is_null());
  EXPECT_EQ(*ext.find("key")->find("extended"), json::Value(true));
  // Needs 29 bits, so it can only be an extended ID.
  EXPECT_EQ(u(*ext.find("key"), "id"), 0x18FF0123u);
  EXPECT_TRUE(ext.find("values")->as_array().empty());
  const json::Value e = ok(*app, "detail", R"({"seq":17})");
  EXPECT_EQ(*e.find("error"), json::Value(true));
  EXPECT_TRUE(e.find("values")->as_array().empty());
  // An error frame carries no signals, so both lists are empty rather than filled with inactive
  // entries.
  EXPECT_TRUE(e.find("active")->as_array().empty());
  EXPECT_EQ(page_count(*app, R"({"errors":true})"), "1/1");
  EXPECT_EQ(page_count(*app, R"({"protocol":"fd"})"), "8/8");
  EXPECT_EQ(page_count(*app, R"({"format":"ext"})"), "1/1");
  EXPECT_EQ(page_count(*app, R"({"query":"position"})"),
            "8/8");  // SensorResponse on channel 2 only
  const json::Value s =
      ok(*app, "series", R"({"from":0,"to":250000,"width":400,"traces":)" + traces_of(ws) + "}");
  ASSERT_EQ(s.as_array().size(), 2u);
  EXPECT_EQ(s.as_array()[0].as_array().size(), 8u);
  EXPECT_EQ(s.as_array()[1].as_array().back().as_array()[1], json::Value(107.25));
}

TEST(WorkspaceActions, MuxDemo) {
  auto app = make_app();
  const json::Value ws = ok(*app, "mux_demo");
  EXPECT_EQ(*ws.find("title"), json::Value("多路复用"));
  EXPECT_EQ(u(*ws.find("ui"), "seq"), 2u);
  // A query for a multiplexed signal counts the frames in which its branch is active: Speed in two
  // of the six, load in one. The message name below finds all six.
  EXPECT_EQ(page_count(*app, R"({"query":"Speed"})"), "2/2");
  EXPECT_EQ(page_count(*app, R"({"query":"load"})"), "1/1");
  EXPECT_EQ(page_count(*app, R"({"query":"SensorPage"})"), "6/6");
  const json::Value last = ok(*app, "detail", R"({"seq":5})");
  EXPECT_EQ(json::to_compact(*last.find("active")), "[true,true,false,false,false,false,true]");
  const json::Value five = ok(*app, "detail", R"({"seq":4})");
  EXPECT_EQ(five.find("values")->as_array()[4], json::Value(1500.0));
  const json::Value s =
      ok(*app, "series", R"({"from":0,"to":60000,"width":100,"traces":)" + traces_of(ws) + "}");
  // A point starts with time, value and frame number. Speed has points at frames 2 and 4 alone,
  // because the frames of other branches add none.
  EXPECT_EQ(json::to_compact(s), "[[[20000,3000.0,2,false],[40000,1500.0,4,false]]]");
  // The signal preview of a multiplexed signal reads its branch from the database.
  const json::Value db = *ws.find("db");
  const std::string voltage =
      json::to_compact(db.find("messages")->as_array()[0].find("fields")->as_array()[2]);
  // The first byte selects another branch, so Voltage is absent from this payload and is reported
  // as inactive with a null value instead of a misread number.
  EXPECT_EQ(json::to_compact(ok(
                *app, "preview",
                R"({"data":"01 00 00 00","key":{"channel":1,"id":512},"field":)" + voltage + "}")),
            R"({"active":false,"value":null})");
  // Now the first byte selects the branch. Bits 8 to 23 hold E2 04, low byte first: 0x04E2 = 1250,
  // which reads as 12.5.
  EXPECT_EQ(
      json::to_compact(
          ok(*app, "preview",
             R"({"data":"00 E2 04 00","key":{"channel":1,"id":512},"field":)" + voltage + "}")),
      R"({"data":"00 E2 04 00","positions":[8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23],"value":12.5})");
  // Loading the motor demo replaces the database. The field sent below is unchanged, but its
  // message 0x200 (512) is gone, so the branch can no longer be looked up and the request that
  // worked above fails.
  ok(*app, "demo");
  EXPECT_THAT(
      reply(*app, "preview",
            R"({"data":"01 00 00 00","key":{"channel":1,"id":512},"field":)" + voltage + "}"),
      FailsWith("缺少复用报文"));
}

TEST(WorkspaceActions, PayloadPreviews) {
  auto app = make_app();
  // Writes one signal into a payload and decodes the whole message again: 1234 is 0x04D2, stored
  // low byte first as D2 04.
  const json::Value mp = ok(
      *app, "message_preview",
      R"({"key":{"channel":1,"id":385},"data":"00 00 00 00 00 00 00 00","name":"MotorSpeed","value":1234})");
  EXPECT_EQ(
      json::to_compact(mp),
      R"({"active":[true,true,true],"data":"D2 04 00 00 00 00 00 00","frame":{"data":[210,4,0,0,0,0,0,0]},"values":[1234.0,0.0,0.0]})");
  EXPECT_THAT(reply(*app, "message_preview",
                    R"({"key":{"channel":1,"id":385},"data":"00 00 00 00 00 00 00"})"),
              FailsWith("需要 8 字节"));
  EXPECT_THAT(reply(*app, "message_preview", R"({"key":{"channel":1,"id":2457},"data":""})"),
              FailsWith("未找到报文"));
  EXPECT_THAT(reply(*app, "message_preview", R"({"key":{"channel":1,"id":385},"data":"0"})"),
              FailsWith("HEX 请按完整字节输入"));
  // 9000 is refused for MotorSpeed. Just the failure is checked, not its wording.
  EXPECT_THAT(
      reply(
          *app, "message_preview",
          R"({"key":{"channel":1,"id":385},"data":"00 00 00 00 00 00 00 00","name":"MotorSpeed","value":9000})"),
      Not(Succeeds()));

  const json::Value ws = ok(*app, "init");
  const std::string speed =
      json::to_compact(*ws.find("ui")->find("traces")->as_array()[1].find("field"));
  // No key is needed here, unlike for the multiplexed Voltage field in MuxDemo.
  EXPECT_EQ(
      json::to_compact(
          ok(*app, "preview",
             R"({"data":"00 00 00 00 00 00 00 00","value":1234,"field":)" + speed + "}")),
      R"({"data":"D2 04 00 00 00 00 00 00","positions":[0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15],"value":1234.0})");
  // MotorSpeed takes up bits 0 to 15 and one byte supplies 0 to 7, so bit 8 is the first one
  // missing.
  EXPECT_THAT(reply(*app, "preview", R"({"data":"00","field":)" + speed + "}"),
              FailsWith("MotorSpeed 数据不足，无法读取位 8"));
}

// Each test imports and exports in a scratch folder of its own.
using WorkspaceFileActions = kv::test::ScratchTest;

TEST_F(WorkspaceFileActions, FilesTheDemoLogAwayAndDropsTheCaches) {
  auto app = make_app();
  const json::Value ws0 = ok(*app, "init");
  // This request and the next fill the curve cache and the page filter, so that finding them empty
  // after the import proves something.
  ok(*app, "series", R"({"traces":)" + traces_of(ws0) + "}");
  ok(*app, "page", R"({"size":10,"filter":{"query":"181"}})");
  const std::string path = write("small.asc",
                                 "base hex  timestamps absolute\n"
                                 "0.000000 1 123 Rx d 2 01 02\n"
                                 "0.010000 1 123 Rx d 2 01 03\n");
  // The sent ui mixes state tied to the old log (seq, b, filter) with a key that is not. The
  // import splits them: seq and b are filed with the demo log, and just "other" comes back in the
  // new ui.
  const json::Value ws = ok(
      *app, "import",
      R"({"path":")" + path + R"(","ui":{"seq":6173,"b":7,"other":1,"filter":{"query":"181"}}})");
  EXPECT_EQ(u(*ws.find("meta"), "count"), 2u);
  EXPECT_EQ(*ws.find("meta")->find("source"), json::Value(path));
  EXPECT_EQ(*ws.find("title"), json::Value("电机台架"));  // the project stays
  EXPECT_EQ(ws.find("db")->find("messages")->as_array().size(), 5u);
  const json::Value& assets = *ws.find("assets");
  EXPECT_EQ(*assets.find("label"), json::Value("small.asc"));
  ASSERT_EQ(assets.find("logs")->as_array().size(), 1u);
  const json::Value& entry = assets.find("logs")->as_array()[0];
  EXPECT_EQ(*entry.find("name"), json::Value("motor_run.asc"));
  // The demo log never came from a file, so it has no path; the check on its asc text below shows
  // that the content is kept in the project instead.
  EXPECT_EQ(*entry.find("path"), json::Value(""));
  EXPECT_EQ(u(entry, "count"), 8997u);
  EXPECT_EQ(*entry.find("missing"), json::Value(false));
  EXPECT_EQ(json::to_compact(*ws.find("ui")), R"({"other":1})");
  {
    // The lock is held to the end of this block and must be released before the next request,
    // which works on the same state.
    auto st = app->state.lock();
    const Source& filed = st->slate.workspace.assets.logs[0];
    EXPECT_FALSE(filed.asc.empty());
    EXPECT_EQ(*filed.view.find("seq"), json::Value(6173u));
    EXPECT_EQ(*filed.view.find("b"), json::Value(7u));
    // Keys that the request did not send are still present in the filed view, as null or as empty
    // masks.
    EXPECT_TRUE(filed.view.find("left")->is_null());
    EXPECT_EQ(json::to_compact(*filed.view.find("masks")),
              R"({"baseline":null,"effective":[],"manual":[]})");
    EXPECT_TRUE(st->slate.curves.empty());
    EXPECT_FALSE(st->slate.view.filter);
  }
  EXPECT_EQ(app->import_percent.load(), 100u);
  EXPECT_EQ(ok(*app, "stats"), json::Value::array());
  // The old query finds nothing, because both frames of the new log have ID 0x123.
  EXPECT_EQ(page_count(*app, R"({"query":"181"})"), "0/0");
  EXPECT_EQ(page_count(*app, "{}"), "2/2");
  // The same file again, written another way, is already in the project.
  const std::string again = (dir() / "." / "small.asc").string();
  EXPECT_THAT(reply(*app, "import", R"({"path":")" + again + R"("})"),
              FailsWith("日志已在工程中，请从日志管理切换"));
  EXPECT_THAT(reply(*app, "import", R"({"path":")" + (dir() / "none.asc").string() + R"("})"),
              FailsWith((dir() / "none.asc").string() + " · No such file or directory"));
  EXPECT_THAT(reply(*app, "import"), FailsWith("未选择文件"));
  const std::string bad = write("bad.asc", "0.5 1 100 Rx D 1 00\n");
  EXPECT_THAT(reply(*app, "import", R"({"path":")" + bad + R"("})"),
              FailsWith(HasSubstr("不支持的帧类型")));
  // After four refused imports the log from small.asc is still the open one.
  EXPECT_EQ(u(*ok(*app, "init").find("meta"), "count"), 2u);
}

// An import that is cancelled part-way must leave the open log as it was.
TEST_F(WorkspaceFileActions, CancelLeavesTheWorkspace) {
  auto app = make_app();
  std::string text = "base hex  timestamps absolute\n";
  // 400,000 lines of 28 bytes make about 11 MB, enough work for the cancel flag to be noticed
  // before the import ends.
  for (int i = 0; i < 400'000; ++i) text += "0.000000 1 123 Rx d 2 01 02\n";
  const std::string path = write("big.asc", text);
  std::atomic<bool> done{false};
  // Sets the flag again and again, because a single store could come before the import has started
  // and have no effect.
  std::thread canceller([&] {
    while (!done.load()) {
      app->cancel_import.store(true);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  const Reply r = reply(*app, "import", R"({"path":")" + path + R"("})");
  done = true;
  // Joined before the first expectation; a std::thread that is destroyed while joinable terminates
  // the process.
  canceller.join();
  EXPECT_THAT(r, FailsWith("已取消导入"));
  EXPECT_EQ(u(*ok(*app, "init").find("meta"), "count"), 8997u);
}

// Each guard is raised, checked and lowered before the next one, as a guard left up would answer
// in place of the one under test.
TEST(WorkspaceActions, LoadGuardsAndRuntimeReset) {
  auto app = make_app();
  start_review(*app);
  EXPECT_THAT(reply(*app, "demo"), FailsWith("请先退出证据回看"));
  EXPECT_THAT(reply(*app, "new"), FailsWith("请先退出证据回看"));
  app->state.lock()->saved.reset();
  set_mode(*app, Mode::Virtual);
  EXPECT_THAT(reply(*app, "mux_demo"), FailsWith("请先断开通道并结束测试"));
  set_mode(*app, Mode::Offline);
  app->testing.store(true);
  EXPECT_THAT(reply(*app, "dual_demo"), FailsWith("请先断开通道并结束测试"));
  app->testing.store(false);
  connect_bench_channel(*app);
  EXPECT_THAT(reply(*app, "demo"),
              FailsWith("切换工程或日志前请先断开台架；当前采集请使用送入分析"));
  app->bench.shared->lock()->channels.clear();
  // None of the refused loads touched the demo log.
  EXPECT_EQ(u(*ok(*app, "init").find("meta"), "count"), 8997u);

  // Only a runtime that had a physical channel is replaced, once, with a higher generation.
  const uint64_t before = app->runtime.shared->lock()->generation;
  // Stands in for a runtime that has had a physical channel, without needing the hardware.
  app->runtime.shared->lock()->pcan = engine::PcanStatus{};
  const json::Value fresh = ok(*app, "new");
  EXPECT_EQ(*fresh.find("title"), json::Value("新工程"));
  EXPECT_EQ(u(*fresh.find("meta"), "count"), 0u);
  EXPECT_TRUE(fresh.find("ui")->is_null());
  EXPECT_EQ(app->runtime.shared->lock()->generation, before + 1);
  EXPECT_FALSE(app->runtime.shared->lock()->pcan);
  // An empty log: empty pages, no curves, no detail.
  EXPECT_EQ(page_count(*app, "{}"), "0/0");
  EXPECT_EQ(page_count(*app, R"({"view":1})"), "0/0");
  EXPECT_THAT(reply(*app, "detail"), FailsWith("找不到原始帧"));
  // With no rows there is nothing near the requested time, so the position is null.
  EXPECT_TRUE(ok(*app, "page", R"({"time":5,"filter":{}})").find("pos")->is_null());
  ok(*app, "demo");
  // The new runtime has no physical channel, so this second load keeps it and the generation stays
  // the same.
  EXPECT_EQ(app->runtime.shared->lock()->generation, before + 1);
}

TEST(WorkspaceActions, ReplacingTheLogDropsViewAndCurves) {
  auto app = make_app();
  const json::Value ws = ok(*app, "init");
  // Builds curves and an ID view for the motor log first, so that anything left over would show in
  // the checks after the switch.
  ok(*app, "series", R"({"traces":)" + traces_of(ws) + "}");
  ok(*app, "page", R"({"size":10,"filter":{"view":1}})");
  ok(*app, "mux_demo");
  EXPECT_EQ(ok(*app, "stats"), json::Value::array());
  EXPECT_TRUE(ok(*app, "nearest", R"({"line":0})").is_null());
  // The same view is computed afresh for the new log: one ID with six frames.
  EXPECT_EQ(page_count(*app, R"({"view":1})"), "1/6");
}

}  // namespace
}  // namespace kv::app

namespace kv::app {
namespace {

// Export writes the current log (or the window between the cursors) in the format its extension
// names, refuses a missing path and never overwrites the file it was read from.
TEST_F(WorkspaceFileActions, ExportWritesTheWindowAndGuardsItsTarget) {
  auto app = make_app();
  const std::string whole = (dir() / "all.asc").string();
  EXPECT_EQ(ok(*app, "export", R"({"path":")" + whole + R"("})"), json::Value());
  const std::string window = (dir() / "window.asc").string();
  // Equal bounds still select frames, so both ends of the window are included.
  ok(*app, "export", R"({"path":")" + window + R"(","from":12346000,"to":12346000})");
  // The extension is in upper case on purpose: the format is chosen without regard to case.
  const std::string blf = (dir() / "all.BLF").string();
  ok(*app, "export", R"({"path":")" + blf + R"("})");

  EXPECT_THAT(reply(*app, "export", "{}"), FailsWith("未选择文件"));

  // The window file holds exactly the frames at 12.346 s; the BLF re-imports to the whole log.
  ok(*app, "import", R"({"path":")" + window + R"("})");
  const json::Value page = ok(*app, "page", R"({"size":10,"filter":{}})");
  // Without this check an empty log would pass, as the loop below would have no rows to look at.
  EXPECT_GE(u(page, "count"), 1u);
  // The exported frames keep their original times and are not shifted to start at zero.
  for (const json::Value& row : page.find("rows")->as_array()) EXPECT_EQ(u(row, "us"), 12'346'000u);
  const json::Value ws = ok(*app, "import", R"({"path":")" + blf + R"("})");
  EXPECT_EQ(u(*ws.find("meta"), "count"), 8997u);

  // The log that is open now came from that file: writing over it is refused.
  EXPECT_THAT(reply(*app, "export", R"({"path":")" + blf + R"("})"),
              FailsWith("请选择新文件，不能覆盖输入文件"));
}

}  // namespace
}  // namespace kv::app
