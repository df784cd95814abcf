// The bench's request records: device channels, J1939 sends, replay runs with their items, the
// diagnostic request with its link settings sharing one object, and the bench's written forms.
#include "records/bench_request_forms.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "json/reader.h"
#include "json/writer.h"
#include "read_helpers.h"

namespace kv {
namespace {

using records::testing::check_rows;

json::Value parse(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : json::Value();
}

TEST(BenchRequestForms, DeviceConfig) {
  constexpr std::string_view ok =
      R"(OK {"driver":"pcan","endpoint":"51","channel":1,"silent":false,"fd":true,"rate":500,"data_rate":2000,"serial_rate":115200})";
  check_rows<devices::Config>({
      {R"({"driver":"pcan","endpoint":"51","channel":1,"silent":false,"fd":true,"rate":500,"data_rate":2000})",
       ok, ok},
      // Seven elements: the serial rate takes its default; six miss the data rate.
      {R"(["pcan","51",1,false,true,500,2000])", ok, ok},
      {R"(["pcan","51",1,false,true,500])", "~",
       "ERR invalid length 6, expected struct Config with 8 elements at line 1 column 30"},
      {R"(["slcan","/dev/ttyACM0",2,true,false,250,0,921600])",
       R"(OK {"driver":"slcan","endpoint":"/dev/ttyACM0","channel":2,"silent":true,"fd":false,"rate":250,"data_rate":0,"serial_rate":921600})",
       R"(OK {"driver":"slcan","endpoint":"/dev/ttyACM0","channel":2,"silent":true,"fd":false,"rate":250,"data_rate":0,"serial_rate":921600})"},
      {R"(["pcan","51",1,false,true,500,2000,115200,0])",
       "ERR invalid length 9, expected fewer elements in array",
       "ERR trailing characters at line 1 column 43"},
      // The data rate is required even for a classic channel.
      {R"({"driver":"pcan","endpoint":"51","channel":1,"silent":false,"fd":false,"rate":500})", "~",
       "ERR missing field `data_rate` at line 1 column 82"},
      {R"({"driver":"pcan","endpoint":"51","channel":70000,"silent":false,"fd":false,"rate":500,"data_rate":0})",
       "~", "ERR invalid value: integer `70000`, expected u16 at line 1 column 49"},
      {R"({"driver":"pcan","endpoint":"51","channel":1,"silent":false,"fd":false,"rate":500,"data_rate":0,"serial_rate":null})",
       "~", "ERR invalid type: null, expected u32 at line 1 column 114"},
      {"5", "~", "ERR invalid type: integer `5`, expected struct Config at line 1 column 1"},
  });
}

TEST(BenchRequestForms, DeviceListOfConnect) {
  auto list = read_device_config_list(parse(R"([["loopback","a",1,false,false,500,0],
      {"driver":"loopback","endpoint":"b","channel":2,"silent":true,"fd":false,"rate":250,"data_rate":0}])"));
  ASSERT_TRUE(list) << list.error().joined();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].endpoint, "a");
  EXPECT_EQ((*list)[1].channel, 2);
  EXPECT_TRUE((*list)[1].silent);

  // The first failing element ends the read with its own error.
  auto bad =
      read_device_config_list(parse(R"([["loopback","a",1,false,false,500,0],{"driver":"x"}])"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().joined(), "missing field `endpoint`");
  auto not_list = read_device_config_list(parse(R"({"driver":"x"})"));
  ASSERT_FALSE(not_list);
  EXPECT_EQ(not_list.error().joined(), "invalid type: map, expected a sequence");
}

TEST(BenchRequestForms, J1939Config) {
  check_rows<j1939::Config>({
      {R"({"channel":1,"pgn":65280,"source":128,"destination":255,"priority":6,"data":[1,2,3]})",
       R"(OK {"data":[1,2,3],"channel":1,"pgn":65280,"source":128,"destination":255,"priority":6})",
       R"(OK {"data":[1,2,3],"channel":1,"pgn":65280,"source":128,"destination":255,"priority":6})"},
      // The array form in the record's order: data, channel, pgn, source, destination, priority.
      {R"([[9],1,65280,128,255,6])",
       R"(OK {"data":[9],"channel":1,"pgn":65280,"source":128,"destination":255,"priority":6})",
       R"(OK {"data":[9],"channel":1,"pgn":65280,"source":128,"destination":255,"priority":6})"},
      {R"([1,65280,128,255,6,[]])", "~",
       "ERR invalid type: integer `1`, expected a sequence at line 1 column 3"},
      {R"([[],1,65280,128,255])", "~",
       "ERR invalid length 5, expected struct Config with 6 elements at line 1 column 20"},
      // A hexadecimal text is not a payload.
      {R"({"channel":1,"pgn":65280,"source":128,"destination":255,"priority":6,"data":"01 02"})",
       "~", "ERR invalid type: string \"01 02\", expected a sequence at line 1 column 83"},
      {R"({"channel":1,"pgn":65280,"source":256,"destination":255,"priority":6,"data":[]})", "~",
       "ERR invalid value: integer `256`, expected u8 at line 1 column 38"},
      {R"({"channel":1,"pgn":65280,"source":1,"destination":255,"data":[]})", "~",
       "ERR missing field `priority` at line 1 column 64"},
  });
}

TEST(BenchRequestForms, ReplayConfigAndItems) {
  constexpr std::string_view item =
      R"({"path":"a.asc","repeats":1,"ids":[],"channels":{},"tx_only":false})";
  std::string ok_item = "OK " + std::string(item);
  check_rows<replay::Item>({
      {R"({"path":"a.asc","repeats":1})", ok_item, ok_item},
      {R"(["a.asc",1])", ok_item, ok_item},
      {R"(["a.asc"])", "~",
       "ERR invalid length 1, expected struct Item with 5 elements at line 1 column 9"},
      // Channel remapping: decimal keys; values are channels too. Compact text lists keys
      // numerically.
      {R"({"path":"","repeats":2,"ids":[291,1],"channels":{"10":1,"2":3},"tx_only":true})",
       R"(OK {"path":"","repeats":2,"ids":[291,1],"channels":{"2":3,"10":1},"tx_only":true})",
       R"(OK {"path":"","repeats":2,"ids":[291,1],"channels":{"2":3,"10":1},"tx_only":true})"},
      {R"({"path":"","repeats":1,"channels":[[1,2]]})", "~",
       "ERR invalid type: sequence, expected a map at line 1 column 35"},
      {R"({"path":"","repeats":1,"channels":{"x":2}})", "~",
       "ERR invalid value: expected key to be a number in quotes at line 1 column 37"},
      {R"({"path":"","repeats":1,"channels":{"70000":2}})", "~",
       "ERR invalid value: integer `70000`, expected u16 at line 1 column 42"},
      {R"({"path":"","repeats":1,"channels":{"1":-2}})", "~",
       "ERR invalid value: integer `-2`, expected u16 at line 1 column 42"},
  });

  constexpr std::string_view cfg =
      R"({"items":[{"path":"","repeats":1,"ids":[],"channels":{},"tx_only":false}],"cycles":1,"speed":2.0,"interval_us":null,"gap_us":1000,"tolerance_us":0})";
  std::string ok_cfg = "OK " + std::string(cfg);
  check_rows<replay::Config>({
      // interval_us null and no tolerance: no fixed period, tolerance 0; speed 2 reads as 2.0.
      {R"({"items":[["",1]],"cycles":1,"speed":2,"interval_us":null,"gap_us":1000})", ok_cfg,
       ok_cfg},
      {R"({"items":[["",1]],"cycles":1,"speed":2,"gap_us":1000})", ok_cfg, ok_cfg},
      {R"([[["",1]],1,2,null,1000])", ok_cfg, ok_cfg},
      {R"([[["",1]],1,2,null])", "~",
       "ERR invalid length 4, expected struct Config with 6 elements at line 1 column 19"},
      // The optional period must be present in the array form, as null at least.
      {R"([[["",1]],1,2])", "~",
       "ERR invalid length 3, expected struct Config with 6 elements at line 1 column 14"},
      {R"({"items":[["",1]],"cycles":1,"speed":2,"interval_us":500})", "~",
       "ERR missing field `gap_us` at line 1 column 57"},
      {R"({"items":[["",1]],"cycles":1,"speed":"2","gap_us":1000})", "~",
       "ERR invalid type: string \"2\", expected f64 at line 1 column 40"},
      {R"({"items":[],"cycles":3,"speed":0.5,"interval_us":2500,"gap_us":100,"tolerance_us":60000000})",
       R"(OK {"items":[],"cycles":3,"speed":0.5,"interval_us":2500,"gap_us":100,"tolerance_us":60000000})",
       R"(OK {"items":[],"cycles":3,"speed":0.5,"interval_us":2500,"gap_us":100,"tolerance_us":60000000})"},
      {"[]", "~",
       "ERR invalid length 0, expected struct Config with 6 elements at line 1 column 2"},
  });
  auto absent = read_bench_config_json(json::Value());
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().joined(), "invalid type: null, expected struct Config");
}

struct DiagCase {
  std::string_view doc;
  std::string_view result;  // the error, or "" for success
};

TEST(BenchRequestForms, DiagnosticRequestSharesItsObjectWithTheLink) {
  const DiagCase cases[] = {
      {R"({"tx":[1,2016],"rx":{"channel":1,"id":2024},"data":[16,3],"timeout_ms":1000})", ""},
      // Unknown keys are ignored; the array form does not exist.
      {R"({"tx":[1,2016],"rx":[1,2024],"data":[16,3],"timeout_ms":1000,"comment":"x"})", ""},
      {R"([[1,2016],[1,2024],[16,3],1000])", "invalid type: sequence, expected struct Config"},
      {"null", "invalid type: null, expected struct Config"},
      // A missing request key is reported before any link fault, in request-key order.
      {R"({"tx":[1,2016],"data":[16,3],"timeout_ms":1000,"tx_dl":true})", "missing field `rx`"},
      {R"({"rx":[1,2016],"tx_dl":true})", "missing field `tx`"},
      {R"({"tx":[1,2016],"rx":[1,2024],"data":[16,3]})", "missing field `timeout_ms`"},
      {R"({"tx":[1,2016],"rx":[1,2024],"data":[16,3],"timeout_ms":1000,"tx_dl":true})",
       "invalid type: boolean `true`, expected u64"},
      {R"({"tx":[1,2016],"rx":[1,2024],"data":[16,3],"timeout_ms":1000,"block_size":256})",
       "invalid value: integer `256`, expected u8"},
      // Request values are read as met (ascending key order): data sorts before rx.
      {R"({"tx":[1,2016],"rx":"x","data":[300],"timeout_ms":1000})",
       "invalid value: integer `300`, expected u8"},
      {R"({"tx":[1,2016],"rx":[1,2024],"data":"10 03","timeout_ms":1000})",
       "invalid type: string \"10 03\", expected a sequence"},
      {R"({"tx":[1],"rx":[1,2024],"data":[],"timeout_ms":1000})",
       "invalid length 1, expected struct Key with 3 elements"},
      {R"({"tx":[1,2016],"rx":[1,2024],"data":[],"timeout_ms":-1})",
       "invalid value: integer `-1`, expected u32"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.doc));
    auto r = read_diagnostics_config_json(parse(c.doc));
    if (c.result.empty()) {
      ASSERT_TRUE(r) << r.error().joined();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().joined(), c.result);
    }
  }

  // Only the four request keys: a classic link with the defaults.
  auto plain = read_diagnostics_config_json(parse(cases[0].doc));
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->tx, (Key{1, 2016, false}));
  EXPECT_EQ(plain->rx, (Key{1, 2024, false}));
  EXPECT_EQ(plain->data, (std::vector<uint8_t>{16, 3}));
  EXPECT_EQ(plain->timeout_ms, 1000u);
  EXPECT_EQ(plain->link, Link{});
  EXPECT_EQ(
      json::to_compact(write_diagnostics_config_json(plain->link)),
      R"({"block_size":0,"brs":false,"fd":false,"fixed_dl":false,"padding":0,"stmin_us":1000,"tx_dl":8})");

  auto fd = read_diagnostics_config_json(parse(
      R"({"tx":[1,2016],"rx":[1,2024],"data":[34,241,144],"timeout_ms":50,"fd":true,"brs":true,"tx_dl":64,"fixed_dl":true,"block_size":8,"stmin_us":200,"padding":204})"));
  ASSERT_TRUE(fd) << fd.error().joined();
  EXPECT_EQ(fd->link, (Link{true, true, 64, true, 8, 200, 204}));
}

TEST(BenchRequestForms, KeyMatcherOfTheDiagnosticObject) {
  EXPECT_EQ(transport_key_id("tx"), 0u);
  EXPECT_EQ(transport_key_id("rx"), 1u);
  EXPECT_EQ(transport_key_id("data"), 2u);
  EXPECT_EQ(transport_key_id("timeout_ms"), 3u);
  EXPECT_EQ(transport_key_id("TX"), std::nullopt);
  EXPECT_EQ(transport_key_id("tx_dl"), std::nullopt);
}

TEST(BenchRequestForms, WrittenForms) {
  devices::Config c{"slcan", "/dev/ttyACM0", 3, true, false, 250, 0, 921600};
  EXPECT_EQ(
      json::to_compact(write_device_config_json(c)),
      R"({"channel":3,"data_rate":0,"driver":"slcan","endpoint":"/dev/ttyACM0","fd":false,"rate":250,"serial_rate":921600,"silent":true})");
  EXPECT_EQ(json::to_compact(write_j1939_id_json({0xFECA, 6, 0x80, 0xFF})),
            R"({"destination":255,"pgn":65226,"priority":6,"source":128})");

  replay::Stats s;
  s.active = true;
  s.sent = 10;
  s.total = 20;
  s.cycle = 1;
  s.mean_error_us = 12.5;
  EXPECT_EQ(
      json::to_compact(write_cycle_stats_json(s)),
      R"({"active":true,"cycle":1,"error":"","item":0,"late_us":0,"max_error_us":0,"mean_error_us":12.5,"resyncs":0,"sent":10,"shifted_us":0,"tolerance_us":0,"total":20})");
  s.mean_error_us = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(write_cycle_stats_json(s).find("mean_error_us")->kind(), json::Kind::Null);
}

}  // namespace
}  // namespace kv
