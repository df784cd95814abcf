#include "formats/frame_csv.h"

#include <gtest/gtest.h>

#include "formats/asc.h"
#include "helpers.h"

namespace kv::formats {
namespace {

using test::FailsWith;
using test::frame;
using test::Succeeds;

Signal sig(std::string name, uint16_t start, uint8_t bits, double factor, std::string unit) {
  Signal s;
  s.name = std::move(name);
  s.start = start;
  s.bits = bits;
  s.little = false;
  s.factor = factor;
  s.unit = std::move(unit);
  return s;
}

std::string csv(const Log& log, const std::vector<Message>& messages, uint64_t from = 0,
                uint64_t to = UINT64_MAX) {
  std::string out;
  MemorySink sink(out);
  auto r = write_frames(log, sink, from, to, &messages);
  EXPECT_THAT(r, Succeeds());
  return out;
}

const std::string kHead = std::string(kCsvHeader) + "\n";

TEST(FrameCsv, RowWithoutMessage) {
  Log log;
  push_frame(log, frame(1, 0x180, 2'500'000, {0x03, 0xE8, 0, 0, 0, 0, 0, 0}, Dir::Tx));
  EXPECT_EQ(
      csv(log, {}),
      kHead +
          "0,2.500000,1,Tx,0x180,false,false,8,8,03 E8 00 00 00 00 00 00,\"\",false,false,false\n");
}

TEST(FrameCsv, SignalsMultiplexingAndQuotes) {
  Message m;
  m.key = {1, 0x180, false};
  m.len = 8;
  m.fields.push_back(sig("Speed", 7, 16, 0.5, "km/h"));
  m.fields.push_back(sig("Raw", 23, 8, 1, ""));
  m.fields.push_back(sig("Q", 31, 8, 1, "a\"b"));
  Signal far = sig("Far", 63, 8, 1, "x");
  m.fields.push_back(far);
  Log log;
  push_frame(log, frame(1, 0x180, 0, {0x03, 0xE8, 7, 1}, Dir::Tx));  // Far lies past 4 bytes
  std::string out = csv(log, {m});
  EXPECT_NE(out.find(",\"Speed=500 km/h | Raw=7  | Q=1 a\"\"b\","), std::string::npos) << out;

  Message mux;
  mux.key = {1, 0x200, false};
  mux.len = 2;
  Signal sel = sig("Sel", 7, 8, 1, "");
  sel.selector = true;
  Signal a = sig("A", 15, 8, 1, "");
  a.mux = Mux{"Sel", {{1, 1}}};
  Signal b = sig("B", 15, 8, 1, "");
  b.mux = Mux{"Sel", {{2, 2}}};
  mux.fields = {sel, a, b};
  Log ml;
  push_frame(ml, frame(1, 0x200, 0, {2, 9}));
  EXPECT_NE(csv(ml, {mux}).find("\"Sel=2  | B=9 \""), std::string::npos);
}

TEST(FrameCsv, RemoteErrorAndFdRows) {
  Message m;
  m.key = {1, 0x55, false};
  m.fields.push_back(sig("S", 7, 8, 1, ""));
  Log log;
  Frame r = frame(1, 0x55, 1, {}, Dir::Rx);
  r.set_remote(4);
  push_frame(log, r);
  Frame e = frame(1, 0x55, 2, {1});
  e.error = true;
  push_frame(log, e);
  Frame fd = frame(2, 0x18000002, 3, std::vector<uint8_t>(64, 0), Dir::Rx, true);
  fd.brs = true;
  push_frame(log, fd);
  std::string out = csv(log, {m});
  EXPECT_NE(out.find("0,0.000001,1,Rx,0x55,false,false,4,0,,\"\",false,false,true\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("1,0.000002,1,Rx,0x55,false,false,1,1,01,\"\",true,false,false\n"),
            std::string::npos);
  EXPECT_NE(out.find("2,0.000003,2,Rx,0x18000002,true,true,15,64,"), std::string::npos);
}

TEST(FrameCsv, WindowKeepsSequenceNumbers) {
  Log log;
  for (uint64_t i = 0; i < 600; ++i) push_frame(log, frame(1, 1, i * 100'000));
  std::string out = csv(log, {}, 10'000'000, 20'000'000);
  EXPECT_EQ(out.substr(kHead.size(), 4), "100,");
  EXPECT_EQ(csv(log, {}, 100'000'000, 200'000'000), kHead);
  Frame bad = frame(1, 1, 0, std::vector<uint8_t>(9, 0));
  push_frame(log, bad);
  std::string sunk;
  MemorySink sink(sunk);
  std::vector<Message> none;
  EXPECT_THAT(write_frames(log, sink, 0, UINT64_MAX, &none), FailsWith("CAN 数据长度非法"));
}

TEST(FrameCsvEscapeChar, DoublesEveryQuote) {
  EXPECT_EQ(escape_char("a\"b\"\"", '"', "\"\""), "a\"\"b\"\"\"\"");
  EXPECT_EQ(escape_char("", '"', "\"\""), "");
}

}  // namespace
}  // namespace kv::formats
