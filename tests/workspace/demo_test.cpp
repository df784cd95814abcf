// The three demo projects: every count and fixed value their tables give.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <utility>

#include "db/codec.h"
#include "records/hex.h"
#include "records/workspace_forms.h"
#include "workspace/demo.h"

namespace kv::workspace {
namespace {

// Loads each of the three demo projects and compares it with literal tables, from the raw log
// through decoded signals to the database and the ui snapshot. Samples are found by key and time
// with frame_at and turned into physical values by decode; traces_of reads the plotted signals
// from the snapshot. All three helpers let the test go on after a miss, by returning an empty
// frame, NAN or an empty list. Sizes are asserted before the tables are walked by index.
const Frame& frame_at(const formats::Log& log, Key key, uint64_t us) {
  for (size_t i : log.index.at(key))
    if (log.frames[i].us == us) return log.frames[i];
  // The result is a reference, so the fallback must outlive the call. ADD_FAILURE is used because
  // the fatal macros cannot return from a function with a result.
  static const Frame none;
  ADD_FAILURE() << "no frame of " << key.id << " at " << us;
  return none;
}

// A missing message, signal or value gives NAN, which equals nothing, not even itself, so the
// comparison in the caller fails instead of matching by chance.
double decode(const Db& db, const Frame& f, std::string_view signal) {
  const Message* m = codec::find_message(db.messages, f.key);
  if (!m) return NAN;
  auto s = codec::find_signal(*m, signal);
  if (!s) return NAN;
  auto v = codec::decode_value(**s, f.data.span());
  return v ? *v : NAN;
}

// The snapshot must hold "traces", because the lookup is dereferenced at once. After a read error
// the empty list makes the caller's size assertion end the test.
std::vector<Trace> traces_of(const json::Value& ui) {
  auto t = read_trace_list(*ui.find("traces"));
  EXPECT_TRUE(t) << t.error().joined();
  return t ? *t : std::vector<Trace>{};
}

TEST(Demo, MotorProject) {
  const Project p = load_demo().value();
  const auto& log = p.log;
  EXPECT_EQ(p.name, "电机台架");
  EXPECT_EQ(log.name, "motor_run.asc");
  EXPECT_EQ(p.assets, Assets{});
  // The total is the sum of the counts below: 3 x 1801 + 1793 + 1441 + 360 = 8997.
  ASSERT_EQ(log.frames.size(), 8997u);
  EXPECT_EQ(log.frames.front().us, 0u);
  EXPECT_EQ(log.frames.back().us, 18'008'000u);
  EXPECT_FALSE(log.out_of_order);

  // A 10 ms cycle over 18 s, both ends included, gives 1801 frames. 0x181 has eight fewer because
  // of the timeout, and 50 ms steps from 48'000 to 17'998'000 us give the 360 of 0x321.
  const std::map<Key, size_t> counts = {{{1, 0x180}, 1801}, {{1, 0x181}, 1793}, {{1, 0x201}, 1801},
                                        {{1, 0x280}, 1801}, {{1, 0x310}, 1441}, {{2, 0x321}, 360}};
  ASSERT_EQ(log.index.size(), counts.size());
  for (const auto& [key, n] : counts) EXPECT_EQ(log.index.at(key).size(), n) << key.id;
  // Fatal checks stop at the first bad frame, where thousands of frames could otherwise repeat the
  // same failure.
  for (const Frame& f : log.frames) {
    ASSERT_EQ(f.data.size(), 8u);
    ASSERT_FALSE(f.fd || f.error || f.remote());
    ASSERT_EQ(f.original(), f.us);
    ASSERT_EQ(f.dir, f.key.id == 0x180 ? Dir::Tx : Dir::Rx);
  }

  const std::pair<uint64_t, std::string> marks[] = {
      {0, "启动"}, {2'500'000, "开始加速"}, {9'000'000, "高速工况"}, {15'840'000, "响应超时"}};
  ASSERT_EQ(log.events.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(log.events[i].us, marks[i].first);
    EXPECT_EQ(log.events[i].end, -1);
    EXPECT_EQ(log.events[i].name, marks[i].second);
    EXPECT_FALSE(log.events[i].cursor_b);
  }

  // The command steps and ramp of 0x180.
  const std::pair<uint64_t, double> command[] = {{0, 0},
                                                 {2'490'000, 0},
                                                 {2'500'000, 1000},
                                                 {5'100'000, 1500},
                                                 {9'000'000, 3000},
                                                 {14'000'000, 3000},
                                                 {14'010'000, 2993},
                                                 {16'140'000, 1502},
                                                 {16'150'000, 1500},
                                                 {18'000'000, 1500}};
  // The ramp falls by 7 per 10 ms from 3000 at 14 s: one step gives 2993, and 214 steps give 3000
  // - 1498 = 1502. One more would give 1495, so the 1500 at 16.15 s shows that it stops at its
  // target.
  for (const auto& [us, rpm] : command)
    EXPECT_EQ(decode(p.db, frame_at(log, {1, 0x180}, us), "TargetSpeed"), rpm) << us;
  // The lag of 0x181 after the step at 2.5 s, and the selected frame.
  const std::pair<uint64_t, double> speed[] = {{2'496'000, 0},   {2'506'000, 0},
                                               {2'516'000, 65},  {2'526'000, 126},
                                               {2'536'000, 183}, {12'346'000, 3000}};
  // The frame 6 ms after the step still reads 0. The next ones fit a lag that closes 6.5 % of the
  // remaining distance to 1000 each 10 ms: 65, then 65 + 0.065 x 935 = 125.8, then 182.6, seen as
  // 65, 126 and 183.
  for (const auto& [us, rpm] : speed)
    EXPECT_EQ(decode(p.db, frame_at(log, {1, 0x181}, us), "MotorSpeed"), rpm) << us;
  const Frame& status = frame_at(log, {1, 0x181}, 12'346'000);
  EXPECT_EQ(decode(p.db, status, "MotorTemp"), 42);
  EXPECT_EQ(decode(p.db, status, "FaultCode"), 0);
  // The response timeout: eight frames missing between 15.836 s and 15.926 s.
  std::vector<uint64_t> gap;
  // The window has 15 slots of 10 ms, from 15'806'000 to 15'946'000 us, so seven frames left mean
  // eight missing. The mark at 15'840'000 lies between the last frame before the gap and the first
  // missing one.
  for (size_t i : log.index.at({1, 0x181}))
    if (log.frames[i].us > 15'800'000 && log.frames[i].us < 15'950'000)
      gap.push_back(log.frames[i].us);
  EXPECT_EQ(gap, (std::vector<uint64_t>{15'806'000, 15'816'000, 15'826'000, 15'836'000, 15'926'000,
                                        15'936'000, 15'946'000}));
  EXPECT_EQ(hex_bytes(frame_at(log, {1, 0x201}, 2'002'000).data.span()), "00 0F 01 0C 00 00 00 00");
  EXPECT_NEAR(decode(p.db, frame_at(log, {1, 0x280}, 4'004'000), "Torque"), 40.0, 1e-9);
  EXPECT_EQ(hex_bytes(frame_at(log, {1, 0x310}, 8'000).data.span()), "00 2A 00 00 00 00 00 00");
  EXPECT_EQ(hex_bytes(frame_at(log, {2, 0x321}, 48'000).data.span()), "01 00 00 00 00 00 00 00");
  EXPECT_EQ(frame_at(log, {2, 0x321}, 17'998'000).key.channel, 2);

  // The text: header, four marks, one line per frame, CR LF throughout.
  const std::string_view text = motor_log_text();
  EXPECT_TRUE(text.starts_with("base hex  timestamps absolute\r\n// KV 0 -1 5ZCv5Yqo\r\n"));
  size_t lines = 0, bare = 0;
  for (size_t i = 0; i < text.size(); ++i)
    if (text[i] == '\n') {
      ++lines;
      // The test for i == 0 keeps text[i - 1] from reading before the start of the text.
      if (i == 0 || text[i - 1] != '\r') ++bare;
    }
  EXPECT_EQ(lines, 9002u);
  EXPECT_EQ(bare, 0u);

  // The database.
  ASSERT_EQ(p.db.messages.size(), 5u);
  const char* names[] = {"Motor_Command", "Motor_Status", "BMS_Status", "VCU_State",
                         "Inverter_Temp"};
  // In hex these are 0x180, 0x181, 0x201, 0x280 and 0x310. The sixth key of the log, 0x321 on
  // channel 2, has no message in the database.
  const uint32_t ids[] = {384, 385, 513, 640, 784};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(p.db.messages[i].name, names[i]);
    EXPECT_EQ(p.db.messages[i].key, (Key{1, ids[i], false}));
    EXPECT_EQ(p.db.messages[i].len, 8u);
  }
  EXPECT_EQ(p.db.nodes, (std::vector<std::string>{"VCU", "MCU", "BMS"}));
  const Signal& voltage = p.db.messages[2].fields[0];
  EXPECT_EQ(voltage.factor, 0.1);
  EXPECT_EQ(voltage.unit, "V");
  const Signal& fault = p.db.messages[1].fields[2];
  EXPECT_EQ(fault.labels, (std::map<int64_t, std::string>{{0, "正常"}, {1, "超时"}}));
  EXPECT_EQ(p.db.messages[1].fields[1].unit, "°C");
  EXPECT_TRUE(p.db.messages[3].fields[0].signed_);
  EXPECT_TRUE(motor_dbc_text().starts_with("VERSION \"Kelvoran\"\r\n"));

  // The ui snapshot: exactly "seq" and "traces".
  ASSERT_TRUE(p.ui.is_object());
  EXPECT_EQ(p.ui.as_object().size(), 2u);
  EXPECT_EQ(*p.ui.find("seq"), json::Value(6173u));
  // seq is an index into log.frames: 6173 must land on the 0x181 frame at 12.346 s that was
  // decoded above.
  EXPECT_EQ(log.frames[6173].us, 12'346'000u);
  EXPECT_EQ(log.frames[6173].key, (Key{1, 0x181, false}));
  const auto traces = traces_of(p.ui);
  ASSERT_EQ(traces.size(), 3u);
  const char* first[] = {"TargetSpeed", "MotorSpeed", "Torque"};
  const uint32_t keys[] = {0x180, 0x181, 0x280};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(traces[i].field.name, first[i]);
    EXPECT_EQ(traces[i].key, (Key{1, keys[i], false}));
    EXPECT_FALSE(traces[i].temporary);
    // The whole Signal is compared, so a trace must carry the same definition as the database and
    // not just the same name.
    EXPECT_EQ(traces[i].field, codec::find_message(p.db.messages, traces[i].key)->fields[0]);
  }
}

TEST(Demo, DualProject) {
  auto p = load_dual_demo();
  ASSERT_TRUE(p) << p.error().joined();
  const auto& log = p->log;
  EXPECT_EQ(p->name, "双通道 BLF");
  EXPECT_EQ(log.name, "dual.blf");
  ASSERT_EQ(log.frames.size(), 18u);
  const std::string_view blf = dual_blf_bytes();
  EXPECT_TRUE(blf.starts_with("LOGG"));
  EXPECT_EQ(blf[144 + 16], 2) << "the container is zlib-compressed";

  const auto& ch1 = log.index.at({1, 0x220, false});
  const auto& ch2 = log.index.at({2, 0x220, false});
  ASSERT_EQ(ch1.size(), 8u);
  ASSERT_EQ(ch2.size(), 8u);
  for (uint64_t k = 0; k < 8; ++k) {
    const Frame& a = log.frames[ch1[k]];
    EXPECT_EQ(a.us, k * 15'625);
    EXPECT_EQ(a.dir, Dir::Tx);
    EXPECT_FALSE(a.fd);
    EXPECT_EQ(a.data.size(), 8u);
    EXPECT_EQ(decode(p->db, a, "Torque"), 12.5 + static_cast<double>(k));
    EXPECT_EQ(decode(p->db, a, "Sequence"), static_cast<double>(k));
    const Frame& b = log.frames[ch2[k]];
    // The expected times are worked out in nanoseconds and cut to whole microseconds: k = 0 gives
    // 7'812'500 / 1000 = 7812 and k = 1 gives 23'437. Channel 2 thus falls midway between the
    // channel 1 frames, which are 15'625 us apart.
    EXPECT_EQ(b.us, (7'812'500 + k * 15'625'000) / 1000);
    EXPECT_TRUE(b.fd);
    EXPECT_EQ(b.data.size(), 12u);
    EXPECT_EQ(decode(p->db, b, "Position"), 100.25 + static_cast<double>(k));
    EXPECT_EQ(decode(p->db, b, "Sequence"), static_cast<double>(k));
  }
  const auto& ext = log.index.at({2, 0x18FF0123, true});
  ASSERT_EQ(ext.size(), 1u);
  EXPECT_EQ(log.frames[ext[0]].us, 125'000u);
  EXPECT_EQ(hex_bytes(log.frames[ext[0]].data.span()), "01 02");
  // An identifier that neither database describes stays in the log but finds no message.
  EXPECT_EQ(codec::find_message(std::as_const(p->db.messages), Key{2, 0x18FF0123, true}), nullptr);
  const Frame& err = log.frames.back();
  EXPECT_TRUE(err.error);
  EXPECT_EQ(err.key.channel, 1);
  EXPECT_EQ(err.us, 250'000u);

  // Two databases combined: each channel sees its own 0x220.
  ASSERT_EQ(p->db.messages.size(), 2u);
  EXPECT_EQ(p->db.messages[0].name, "DrivePower");
  EXPECT_EQ(p->db.messages[0].key, (Key{1, 0x220, false}));
  EXPECT_EQ(p->db.messages[1].name, "SensorResponse");
  EXPECT_EQ(p->db.messages[1].key, (Key{2, 0x220, false}));
  EXPECT_EQ(p->db.messages[1].len, 12u);
  EXPECT_EQ(p->db.messages[0].fields[0].float_type, 1);
  EXPECT_EQ(p->db.messages[1].fields[0].float_type, 2);
  // The key includes the channel, which keeps the two messages with the same identifier apart; the
  // catalogs are separate per channel as well.
  const Catalog& c1 = p->db.catalogs.at(1);
  EXPECT_EQ(c1.network.comment, "Powertrain");
  EXPECT_EQ(c1.network.values.at("BusType"), "CAN");
  EXPECT_EQ(c1.nodes.at("Drive").values.at("Address"), "33");
  EXPECT_EQ(p->db.messages[0].props.comment, "Torque command");
  EXPECT_EQ(p->db.messages[0].fields[0].props.values.at("GenSigStartValue"), "12.5");
  const Catalog& c2 = p->db.catalogs.at(2);
  EXPECT_EQ(c2.network.values.at("BusType"), "CAN FD");
  EXPECT_EQ(c2.definitions.at("GenMsgCycleTime").default_, "16");
  EXPECT_EQ(p->db.messages[1].props.values.at("VFrameFormat"), "2");

  EXPECT_EQ(*p->ui.find("seq"), json::Value(1u));
  EXPECT_EQ(*p->ui.find("planMode"), json::Value(true));
  EXPECT_EQ(*p->ui.find("dualDemo"), json::Value(true));
  EXPECT_EQ(p->ui.as_object().size(), 4u);
  const auto traces = traces_of(p->ui);
  ASSERT_EQ(traces.size(), 2u);
  EXPECT_EQ(traces[0].key, (Key{1, 0x220, false}));
  EXPECT_EQ(traces[0].field.name, "Torque");
  EXPECT_EQ(traces[1].key, (Key{2, 0x220, false}));
  EXPECT_EQ(traces[1].field.name, "Position");
}

TEST(Demo, MuxProject) {
  auto p = load_mux_demo();
  ASSERT_TRUE(p) << p.error().joined();
  const auto& log = p->log;
  EXPECT_EQ(p->name, "多路复用");
  EXPECT_EQ(log.name, "multiplex.asc");
  ASSERT_EQ(log.frames.size(), 6u);
  const Message& m = p->db.messages.at(0);
  EXPECT_EQ(m.key, (Key{1, 0x200, false}));
  EXPECT_EQ(m.len, 4u);
  struct Row {
    const char* data;
    // The entries must follow the field order of the message, as both are walked with the same
    // index. nullopt means that the selectors of this frame switch the signal off.
    std::vector<std::optional<double>>
        values;  // Page, Channel, Voltage, Temp, Speed, Load, Counter
  };
  // Page is the low nibble of byte 0 and Channel the high one, active only on page 2. Bytes 1 and
  // 2 change meaning with them: E2 04 is 0x04E2 = 1250 for 12.5, CE FF is the signed -50 for -5.0,
  // while 0B B8 is read high byte first as 3000. Channels 1 and 5 select Speed, 3 selects Load and
  // 6 selects neither.
  const Row rows[] = {
      {"00 E2 04 00", {0, std::nullopt, 12.5, std::nullopt, std::nullopt, std::nullopt, 0}},
      {"01 CE FF 01", {1, std::nullopt, std::nullopt, -5.0, std::nullopt, std::nullopt, 1}},
      {"12 0B B8 02", {2, 1, std::nullopt, std::nullopt, 3000, std::nullopt, 2}},
      {"32 F4 01 03", {2, 3, std::nullopt, std::nullopt, std::nullopt, 50.0, 3}},
      {"52 05 DC 04", {2, 5, std::nullopt, std::nullopt, 1500, std::nullopt, 4}},
      {"62 00 00 05", {2, 6, std::nullopt, std::nullopt, std::nullopt, std::nullopt, 5}},
  };
  for (size_t i = 0; i < 6; ++i) {
    const Frame& f = log.frames[i];
    EXPECT_EQ(f.us, i * 10'000);
    EXPECT_EQ(f.dir, Dir::Rx);
    EXPECT_EQ(hex_bytes(f.data.span()), rows[i].data);
    const auto d = codec::decode_message(m, f.data.span());
    for (size_t s = 0; s < 7; ++s) {
      const auto& want = rows[i].values[s];
      EXPECT_EQ(d.active[s], want.has_value()) << i << " " << m.fields[s].name;
      if (want) {
        // A field that is active but has no value turns into NAN, which is near nothing, so it
        // fails too.
        EXPECT_NEAR(d.values[s].value_or(NAN), *want, 1e-9) << i << " " << m.fields[s].name;
      }
    }
  }
  EXPECT_EQ(m.fields[0].labels.at(2), "Drive");
  EXPECT_TRUE(mux_dbc_text().starts_with("VERSION \"Kelvoran Mux\"\r\n"));
  // Frame 2 is the row 12 0B B8 02, the first one in which the traced Speed is active.
  EXPECT_EQ(*p->ui.find("seq"), json::Value(2u));
  EXPECT_EQ(*p->ui.find("muxDemo"), json::Value(true));
  EXPECT_EQ(*p->ui.find("planMode"), json::Value(true));
  const auto traces = traces_of(p->ui);
  ASSERT_EQ(traces.size(), 1u);
  EXPECT_EQ(traces[0].key, (Key{1, 0x200, false}));
  EXPECT_EQ(traces[0].field.name, "Speed");
}

}  // namespace
}  // namespace kv::workspace
