// DBC files in the styles that common tool chains write: read, decode, write and read back.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "db/codec.h"
#include "db/dbc_reader.h"
#include "db/dbc_writer.h"

namespace kv {
namespace {

std::string fixture(const std::string& name) {
  std::ifstream in(std::string(KV_FIXTURES) + "/db/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

Db read_ok(const std::string& name) {
  auto db = dbc::read_dbc(fixture(name), 1);
  EXPECT_TRUE(db) << name << ": " << db.error().joined();
  return db ? *db : Db{};
}

std::optional<double> value_of(const Message& m, std::vector<uint8_t> data, std::string_view name) {
  auto d = codec::decode_message(m, data);
  for (size_t i = 0; i < m.fields.size(); ++i)
    if (m.fields[i].name == name) return d.values[i];
  return std::nullopt;
}

void expect_round_trip(const Db& db) {
  auto text = dbc::write_dbc(db, 1);
  ASSERT_TRUE(text) << text.error().joined();
  auto back = dbc::read_dbc(*text, 1);
  ASSERT_TRUE(back) << back.error().joined() << "\n" << *text;
  Db expect = db;
  expect.warnings.clear();  // the written file holds only what the reader took over
  EXPECT_EQ(*back, expect) << *text;
  EXPECT_EQ(*dbc::write_dbc(*back, 1), *text);
}

TEST(DbcFixtures, VectorStyle) {
  Db db = read_ok("vector_style.dbc");
  EXPECT_EQ(db.warnings,
            (std::vector<std::string>{
                "L12  FILTER",
                "L37  VAL_TABLE_ GearTable 3 \"Drive\" 2 \"Neutral\" 1 \"Reverse\" 0 \"Park\" ;",
                "L52  BO_TX_BU_ 1024 : Gateway,Engine;"}));
  ASSERT_EQ(db.messages.size(), 2u);
  const Message& engine = db.messages[0];
  EXPECT_EQ(engine.key, (Key{1, 0x18FEF1FE, true}));
  EXPECT_EQ(engine.props.comment, "Engine data, 100 ms");
  EXPECT_EQ(engine.props.values.at("VFrameFormat"), "1");
  EXPECT_EQ(engine.fields[2].float_type, 1);
  EXPECT_EQ(engine.fields[3].labels.at(3), "Drive");
  const Catalog& cat = db.catalogs.at(1);
  EXPECT_EQ(cat.definitions.size(), 6u);
  EXPECT_EQ(cat.definitions.at("GenMsgSendType").default_, "Cyclic");
  EXPECT_EQ(cat.network.comment, "Powertrain CAN, exported for tests");
  EXPECT_EQ(cat.nodes.at("Engine").values.at("NmStationAddress"), "16");
  // 0x1F40 * 0.125 = 1000 rpm, coolant 0x64 - 40 = 60, oil pressure 2.5f, gear 2.
  std::vector<uint8_t> frame = {0x40, 0x1F, 0x64, 0x00, 0x00, 0x20, 0x40, 0x02};
  EXPECT_EQ(value_of(engine, frame, "EngineSpeed"), 1000);
  EXPECT_EQ(value_of(engine, frame, "CoolantTemp"), 60);
  EXPECT_EQ(value_of(engine, frame, "OilPressure"), 2.5);
  EXPECT_EQ(value_of(engine, frame, "Gear"), 2);
  const Message& gw = db.messages[1];
  EXPECT_NEAR(*value_of(gw, {0x00, 0xE2, 0x04, 0, 0, 0, 0, 7}, "Voltage"), 12.5, 1e-9);
  EXPECT_FALSE(value_of(gw, {0x00, 0xE2, 0x04, 0, 0, 0, 0, 7}, "Current"));
  EXPECT_NEAR(*value_of(gw, {0x01, 0xF6, 0xFF, 0, 0, 0, 0, 7}, "Current"), -1.0, 1e-9);
  expect_round_trip(db);
}

TEST(DbcFixtures, CantoolsStyle) {
  Db db = read_ok("cantools_style.dbc");
  EXPECT_EQ(db.warnings.size(), 2u);
  const Message& req = db.messages[0];
  EXPECT_EQ(*req.fields[2].mux, (Mux{"Subfunction", {{1, 1}, {3, 3}}}));
  EXPECT_EQ(req.props.comment, "Diagnostic request.\nSecond line; with a semicolon;\nthird line.");
  EXPECT_EQ(req.fields[0].props.comment, "UDS service \"identifier\"");
  // Service 0x10, subfunction 3: session type present; data id absent.
  std::vector<uint8_t> session = {0x10, 0x01, 0x03, 0, 0, 0, 0, 0};
  EXPECT_EQ(value_of(req, session, "SessionType"), 3);
  EXPECT_FALSE(value_of(req, session, "DataId"));
  std::vector<uint8_t> read_id = {0x22, 0xF1, 0x90, 0, 0, 0, 0, 0};
  EXPECT_EQ(value_of(req, read_id, "DataId"), 0xF190);
  EXPECT_FALSE(value_of(req, read_id, "SessionType"));
  std::vector<uint8_t> dbl = {0xC0, 0x59, 0x10, 0, 0, 0, 0, 0};  // -100.25 big-endian
  EXPECT_EQ(value_of(db.messages[1], dbl, "Value"), -100.25);
  expect_round_trip(db);
}

TEST(DbcFixtures, KvaserStyle) {
  Db db = read_ok("kvaser_style.dbc");
  ASSERT_EQ(db.warnings.size(), 5u);
  EXPECT_EQ(db.warnings[1], "L34 BA_DEF_ EV_ \"EnvCycle\" INT 0 10;");
  EXPECT_EQ(db.nodes, (std::vector<std::string>{"Body", "Light"}));
  EXPECT_EQ(db.messages[2].sender, "Vector__XXX");
  EXPECT_TRUE(db.messages[2].fields.empty());
  EXPECT_EQ(db.messages[0].fields[1].max, 100);
  EXPECT_EQ(db.messages[0].props.values.at("Cycle"), "20");
  EXPECT_EQ(db.catalogs.at(1).nodes.at("Light").comment, "Light module, address \\ backslash");
  EXPECT_NEAR(*value_of(db.messages[1], {0xFC, 0x18, 0x01, 0}, "LampCurrent"), -1.0, 1e-12);
  EXPECT_EQ(value_of(db.messages[1], {0xFC, 0x18, 0x01, 0}, "Fault"), 1);
  expect_round_trip(db);
}

// Signals not yet placed in any frame sit in a pseudo-message that is no CAN frame: the file reads
// with one warning, exactly as if that message and every statement about it were not there.
TEST(DbcFixtures, VectorIndependentSignals) {
  Db db = read_ok("vector_independent_signals.dbc");
  EXPECT_EQ(db.warnings, std::vector<std::string>{
                             "L43  已忽略 VECTOR__INDEPENDENT_SIG_MSG 及其 2 个未分配信号"});
  ASSERT_EQ(db.messages.size(), 2u);
  const Message& doors = db.messages[0];
  EXPECT_EQ(doors.props.comment, "Door switches, sent on change");
  EXPECT_EQ(doors.props.values.at("GenMsgCycleTime"), "100");
  EXPECT_EQ(doors.fields[0].labels.at(1), "Open");
  std::vector<uint8_t> frame = {0x01, 0xA0, 0x86, 0x01, 0, 0, 0, 0};
  EXPECT_EQ(value_of(doors, frame, "DriverDoor"), 1);
  EXPECT_EQ(value_of(doors, frame, "PassengerDoor"), 0);
  EXPECT_NEAR(*value_of(doors, frame, "Odometer"), 10000.0, 1e-9);
  // The signal lines after the pseudo-message belong to the next message again.
  const Message& cluster = db.messages[1];
  EXPECT_EQ(cluster.key, (Key{1, 0x0CF00400, true}));
  ASSERT_EQ(cluster.fields.size(), 2u);
  std::vector<uint8_t> info = {0x01, 0x2C, 0xC8, 0, 0, 0, 0, 0};
  EXPECT_NEAR(*value_of(cluster, info, "AmbientTemp"), 30.0, 1e-9);
  EXPECT_EQ(value_of(cluster, info, "Brightness"), 100);

  std::string without;
  std::istringstream lines(fixture("vector_independent_signals.dbc"));
  for (std::string line; std::getline(lines, line);)
    if (line.find("3221225472") == line.npos && line.find("NewSignal_") == line.npos)
      without += line + "\n";
  auto plain = dbc::read_dbc(without, 1);
  ASSERT_TRUE(plain) << plain.error().joined();
  Db expect = db;
  expect.warnings.clear();
  EXPECT_EQ(*plain, expect);

  // Not in the database, so not written back.
  auto text = dbc::write_dbc(db, 1);
  ASSERT_TRUE(text) << text.error().joined();
  EXPECT_EQ(text->find("VECTOR__INDEPENDENT_SIG_MSG"), std::string::npos) << *text;
  EXPECT_EQ(text->find("3221225472"), std::string::npos) << *text;
  expect_round_trip(db);
}

TEST(DbcFixtures, MotorDemoRoundTrip) { expect_round_trip(read_ok("motor.dbc")); }

}  // namespace
}  // namespace kv
