/*
 * Builds small CAN logs in memory, runs decode_diagnostics over them and checks the rows it
 * returns. LogBuilder appends frames on a request key or a response key, rows_of decodes the log
 * and reads the rows back from their JSON text, and the tests compare single fields, whole rows or
 * the short form that summary makes for the exchange table. In a row, "seq" and "request" are
 * zero-based positions of frames in the log, so the order of the add calls fixes the expected
 * numbers, whatever times the frames carry.
 */
#include "protocols/diagnostics/log_analysis.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/reader.h"
#include "json/writer.h"
#include "support/case_name.h"

namespace kv::diagnostics {
namespace {

using Bytes = std::vector<uint8_t>;

// Expected rows print the identifiers in decimal: 0x7E0 is 2016 and 0x7E8 is 2024.
const Key kTx{1, 0x7E0, false};
const Key kRx{1, 0x7E8, false};

// Frames may be added with times out of order; the position in the log comes from the call order
// alone. Data is the raw CAN payload, so callers write the ISO-TP length or sequence byte
// themselves.
struct LogBuilder {
  formats::Log log;

  LogBuilder& add(const Key& key, uint64_t us, Bytes data, bool fd = false) {
    Frame f;
    f.key = key;
    f.us = us;
    f.fd = fd;
    f.data = Payload(data);
    formats::push_frame(log, std::move(f));
    return *this;
  }
  LogBuilder& req(uint64_t us, Bytes data, bool fd = false) {
    return add(kTx, us, std::move(data), fd);
  }
  LogBuilder& resp(uint64_t us, Bytes data, bool fd = false) {
    return add(kRx, us, std::move(data), fd);
  }
};

// Uses EXPECT because gtest's ASSERT macros cannot return from a function with a result. On
// failure it gives an empty array, so a caller has to assert the size before it indexes a row.
json::Array rows_of(const formats::Log& log, const Key& tx = kTx, const Key& rx = kRx) {
  auto r = decode_diagnostics(log, tx, rx);
  // The streamed operand is evaluated only when the expectation fails, so error() is not called on
  // a successful result.
  EXPECT_TRUE(r) << r.error().joined();
  if (!r) return {};
  // The rows as the front-end reads them: the reply's text read back.
  auto tree = json::parse(json::to_compact(*r));
  EXPECT_TRUE(tree && tree->is_array());
  return tree && tree->is_array() ? tree->as_array() : json::Array{};
}

std::string text(const json::Value& v) { return json::to_compact(v); }

// Gives nullptr when the row lacks the key. A missing "request" is how an unpaired response shows,
// and tests compare with nullptr for that.
const json::Value* get(const json::Value& row, std::string_view key) { return row.find(key); }

// The frame on 0x100 belongs to neither key: it takes position 0 and makes no row, so the rows
// have seq 1 and 2. The latency is 1'012'000 - 1'000'000 = 12'000 us.
TEST(DecodeDiagnostics, PairsResponseWithRequestAndLatency) {
  LogBuilder b;
  b.add({1, 0x100, false}, 500'000, {1, 2, 3});
  // The leading 0x03 is the single-frame length, so the row's data holds three bytes and the zero
  // padding is gone. F1 90 appears as did 61840.
  b.req(1'000'000, {0x03, 0x22, 0xF1, 0x90, 0, 0, 0, 0});
  b.resp(1'012'000, {0x06, 0x62, 0xF1, 0x90, 0x41, 0x42, 0x43, 0});
  const json::Array rows = rows_of(b.log);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(
      text(rows[0]),
      R"({"brs":false,"data":[34,241,144],"fd":false,"key":{"channel":1,"extended":false,"id":2016},"seq":1,"uds":{"ascii":"","did":61840,"direction":"request","hex":"22 F1 90","name":"ReadDataByIdentifier","service":34,"value":""},"us":1000000})");
  // The response's "service" is 34 (0x22), the request's service, although its first byte is 98
  // (0x62 = 0x22 + 0x40). That makes both rows carry the same name.
  EXPECT_EQ(
      text(rows[1]),
      R"({"brs":false,"data":[98,241,144,65,66,67],"fd":false,"key":{"channel":1,"extended":false,"id":2024},"latency_us":12000,"request":1,"seq":2,"uds":{"ascii":"ABC","did":61840,"direction":"response","hex":"62 F1 90 41 42 43","name":"ReadDataByIdentifier","service":34,"value":"41 42 43"},"us":1012000})");
}

// An answer 7F 22 78 means that the final response is still to come, so it pairs without using up
// the request. Both latencies count from the request: 2'000 - 1'000 and 9'000 - 1'000.
TEST(DecodeDiagnostics, PendingAnswerKeepsTheRequestForTheFinalResponse) {
  LogBuilder b;
  b.req(1'000, {0x03, 0x22, 0xF1, 0x90});
  b.resp(2'000, {0x03, 0x7F, 0x22, 0x78});
  b.resp(9'000, {0x04, 0x62, 0xF1, 0x90, 0x01});
  b.resp(10'000, {0x04, 0x62, 0xF1, 0x90, 0x01});  // nothing pending any more
  const json::Array rows = rows_of(b.log);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(get(rows[1], "latency_us")->as_uint(), 1'000u);
  EXPECT_EQ(get(rows[2], "request")->as_uint(), 0u);
  EXPECT_EQ(get(rows[2], "latency_us")->as_uint(), 8'000u);
  EXPECT_EQ(get(rows[3], "request"), nullptr);
}

// 0x81 is routine sub-function 0x01 with the suppress bit 0x80 set, and the positive answer
// carries plain 0x01. Matching therefore has to ignore that bit, and the request has to stay
// available after the 0x78 answer.
TEST(DecodeDiagnostics, SuppressedRequestAnsweredAfterAllGivesBothAnswersTheirLatency) {
  LogBuilder b;
  b.req(1'000, {0x04, 0x31, 0x81, 0xFF, 0x00});
  b.resp(3'000, {0x03, 0x7F, 0x31, 0x78});
  b.resp(41'000, {0x04, 0x71, 0x01, 0xFF, 0x00});
  const json::Array rows = rows_of(b.log);
  ASSERT_EQ(rows.size(), 3u);
  for (size_t i : {1, 2}) {
    ASSERT_NE(get(rows[i], "request"), nullptr) << i;
    EXPECT_EQ(get(rows[i], "request")->as_uint(), 0u);
  }
  EXPECT_EQ(get(rows[1], "latency_us")->as_uint(), 2'000u);
  EXPECT_EQ(get(rows[2], "latency_us")->as_uint(), 40'000u);
}

// A response that does not match must leave the request pending. Three of them go by before the
// one at 5'000 us pairs, with latency 5'000 - 1'000; that one uses the request up, so the last
// stays alone.
TEST(DecodeDiagnostics, WhatDoesNotPair) {
  LogBuilder b;
  b.req(1'000, {0x03, 0x22, 0xF1, 0x90});
  b.resp(2'000, {0x03, 0x62, 0xF1, 0x90}, true);  // CAN FD response to a classic request
  b.resp(3'000, {0x03, 0x62, 0xF1, 0x91});        // another data identifier
  b.resp(4'000, {0x03, 0x7F, 0x2E, 0x31});        // negative to another service
  b.resp(5'000, {0x03, 0x62, 0xF1, 0x90});        // the request is still pending
  b.resp(6'000, {0x03, 0x7F, 0x22, 0x31});        // none pending now
  const json::Array rows = rows_of(b.log);
  ASSERT_EQ(rows.size(), 6u);
  for (size_t i : {1, 2, 3, 5}) EXPECT_EQ(get(rows[i], "request"), nullptr) << i;
  EXPECT_EQ(get(rows[4], "latency_us")->as_uint(), 4'000u);
  EXPECT_TRUE(get(rows[1], "fd")->as_bool());
}

// The FD request at 2'000 us does not displace the classic one at 1'000 us, although both use the
// same key. The answers arrive in reverse order and still find requests 1 and 0.
TEST(DecodeDiagnostics, ClassicAndFdRequestsPendSeparately) {
  LogBuilder b;
  b.req(1'000, {0x03, 0x22, 0xF1, 0x90});
  // A CAN FD single frame longer than 8 bytes has 0x00 first and the length in the second byte,
  // here 3.
  b.req(2'000, {0x00, 0x03, 0x22, 0xF1, 0x91, 0, 0, 0, 0, 0, 0, 0}, true);
  b.resp(3'000, {0x00, 0x03, 0x62, 0xF1, 0x91, 0, 0, 0, 0, 0, 0, 0}, true);
  b.resp(4'000, {0x03, 0x62, 0xF1, 0x90});
  const json::Array rows = rows_of(b.log);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(get(rows[2], "request")->as_uint(), 1u);
  EXPECT_EQ(get(rows[3], "request")->as_uint(), 0u);
}

// A reassembled message takes the seq and time of the frame that completed it: the consecutive
// frame at position 3, 3'000 - 1'000 = 2'000 us after the request.
TEST(DecodeDiagnostics, MultiFrameResponseAndTransportErrors) {
  LogBuilder b;
  b.req(1'000, {0x03, 0x22, 0xF1, 0x90});
  // The length 0x0A is 10 bytes: six come in this first frame and four in the next, whose three
  // trailing zeros are dropped as padding.
  b.resp(2'000, {0x10, 0x0A, 0x62, 0xF1, 0x90, 1, 2, 3});
  b.req(2'500, {0x30, 0x00, 0x00, 0, 0, 0, 0, 0});  // our flow control: no row
  b.resp(3'000, {0x21, 4, 5, 6, 7, 0, 0, 0});
  b.req(4'000, {0x03, 0x22, 0xF1, 0x90});
  b.resp(5'000, {0x10, 0x0A, 0x62, 0xF1, 0x90, 1, 2, 3});
  // The gap is 1'005'001 - 5'000 = 1'000'001 us, one microsecond over the limit. The abandoned
  // first frame gets no row of its own; only this late frame is reported.
  b.resp(1'005'001, {0x21, 4, 5, 6, 7});  // more than a second later
  const json::Array rows = rows_of(b.log);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(get(rows[1], "seq")->as_uint(), 3u);
  EXPECT_EQ(text(*get(rows[1], "data")), "[98,241,144,1,2,3,4,5,6,7]");
  EXPECT_EQ(get(rows[1], "latency_us")->as_uint(), 2'000u);
  EXPECT_EQ(
      text(rows[3]),
      R"({"error":"ISO-TP 连续帧无首帧或已超时","fd":false,"key":{"channel":1,"extended":false,"id":2024},"seq":6,"us":1005001})");
}

// The request's row comes first, although its frame is the last in the log. These rows have no
// "seq", and "us" is the time of the last frame received for the message.
TEST(DecodeDiagnostics, IncompleteMessagesAtTheEndInKeyOrder) {
  LogBuilder b;
  b.resp(1'000, {0x10, 0x14, 0x62, 0xF1, 0x90, 1, 2, 3});
  // Brings the total received to 6 + 7 = 13 of the 20 bytes (0x14) announced.
  b.resp(2'000, {0x21, 4, 5, 6, 7, 8, 9, 10});
  b.req(3'000, {0x10, 0x09, 0x2E, 0xF1, 0x90, 1, 2, 3});
  const json::Array rows = rows_of(b.log);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(
      text(rows[0]),
      R"({"error":"日志结束，ISO-TP 消息不完整","expected":9,"fd":false,"key":{"channel":1,"extended":false,"id":2016},"received":6,"us":3000})");
  EXPECT_EQ(
      text(rows[1]),
      R"({"error":"日志结束，ISO-TP 消息不完整","expected":20,"fd":false,"key":{"channel":1,"extended":false,"id":2024},"received":13,"us":2000})");
}

// Rows follow time, so position 0 comes last. Of the two requests at 3'000 us the later in the log
// is the one left pending, and the answer pairs with 3 and not with 1, which asked for the same
// identifier.
TEST(DecodeDiagnostics, TimeOrderWithEqualTimesInLogOrderAndSkippedFrames) {
  LogBuilder b;
  b.resp(5'000, {0x03, 0x62, 0xF1, 0x90});  // seq 0, latest in time
  b.req(1'000, {0x03, 0x22, 0xF1, 0x90});   // seq 1
  b.req(3'000, {0x03, 0x22, 0xF1, 0x91});   // seq 2
  b.req(3'000, {0x03, 0x22, 0xF1, 0x90});   // seq 3, same time, later in the log
  // Carries a payload that would answer the pending request at 4'000 us. If error frames were
  // decoded, there would be a fifth row and the real response would find nothing pending.
  Frame error;
  error.key = kRx;
  error.us = 4'000;
  error.error = true;
  error.data = Payload({0x03, 0x62, 0xF1, 0x90});
  formats::push_frame(b.log, error);
  Frame remote;
  remote.key = kRx;
  remote.us = 4'000;
  remote.set_remote(8);
  formats::push_frame(b.log, remote);
  const json::Array rows = rows_of(b.log);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(get(rows[0], "seq")->as_uint(), 1u);
  EXPECT_EQ(get(rows[1], "seq")->as_uint(), 2u);
  EXPECT_EQ(get(rows[2], "seq")->as_uint(), 3u);
  EXPECT_EQ(get(rows[3], "seq")->as_uint(), 0u);
  EXPECT_EQ(get(rows[3], "request")->as_uint(), 3u);
}

// Decoding a log accepts a request and a response key on different channels; only equal keys are
// refused.
TEST(DecodeDiagnostics, KeysOnDifferentChannelsAndBadKeys) {
  LogBuilder b;
  const Key rx2{2, 0x7E8, false};
  b.req(1'000, {0x02, 0x3E, 0x00});
  b.add(rx2, 2'000, {0x02, 0x7E, 0x00});
  const json::Array rows = rows_of(b.log, kTx, rx2);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(get(rows[1], "request")->as_uint(), 0u);

  // Gives the error text, or "ok" for a decode that succeeds, so that both outcomes compare as
  // strings.
  auto error = [&](const Key& tx, const Key& rx) {
    auto r = decode_diagnostics(b.log, tx, rx);
    return r ? std::string("ok") : r.error().joined();
  };
  EXPECT_EQ(error(kTx, kTx), "诊断请求和响应标识必须不同");
  EXPECT_EQ(error({0, 1, false}, {300, 2, false}), "通道应在 1–256 之间");
  // The highest standard identifier is 0x7FF, so 0x800 is the first one refused.
  EXPECT_EQ(error(kTx, {1, 0x800, false}), "CAN ID 0x800 超出范围");
  // Same channel and number, but the extended flag differs, which is enough to make two distinct
  // keys.
  EXPECT_EQ(error({1, 0x7E0, true}, kTx), "ok");
}

// Exchanges testers and ECUs really have, as frame sequences, with each row in short: the seq
// of the frame that completed the message, "<-" and the request's seq when it pairs, or "!" and
// the transport error.
struct Step {
  bool from_tester;  // on the request identifier, else on the response identifier
  uint64_t us;
  Bytes data;
};

struct ExchangeCase {
  const char* what;
  std::vector<Step> steps;
  // "0 1<-0 2" reads: a message completed by frame 0, one completed by frame 1 that answers 0, and
  // one completed by frame 2 without a partner.
  std::string rows;
};

std::string summary(const json::Array& rows) {
  std::string out;
  for (const json::Value& row : rows) {
    if (!out.empty()) out += ' ';
    // Has to come before "seq" is read, because the row of a message cut off by the end of the log
    // has no such field and get would return nullptr.
    if (const json::Value* e = get(row, "error")) {
      out += "!" + e->as_string();
      continue;
    }
    out += std::to_string(get(row, "seq")->as_uint());
    if (const json::Value* r = get(row, "request")) out += "<-" + std::to_string(r->as_uint());
  }
  return out;
}

// A 40-byte write request 2E F1 90 ..: its first frame, then consecutive frames 1 to 5 starting
// at `cf_us`, 1 ms apart.
std::vector<Step> long_request(uint64_t ff_us, std::vector<Step> between, uint64_t cf_us) {
  Bytes d = {0x2E, 0xF1, 0x90};
  for (uint8_t i = 0; d.size() < 40; ++i) d.push_back(i);
  std::vector<Step> steps = {{true, ff_us, {0x10, 40, d[0], d[1], d[2], d[3], d[4], d[5]}}};
  for (Step& s : between) steps.push_back(std::move(s));
  // `at` runs 6, 13, 20, 27, 34, and the frames start with 0x21 to 0x25.
  for (size_t n = 1, at = 6; n <= 5; ++n, at += 7) {
    Bytes cf = {static_cast<uint8_t>(0x20 | n)};
    for (size_t i = at; i < at + 7; ++i) cf.push_back(i < d.size() ? d[i] : 0);
    steps.push_back({true, cf_us + (n - 1) * 1'000, std::move(cf)});
  }
  // The positive answer, 6 ms after the last consecutive frame. It pairs only if the request was
  // reassembled.
  steps.push_back({false, cf_us + 10'000, {0x03, 0x6E, 0xF1, 0x90}});
  return steps;
}

// The low half of the first byte is the flow status: 1 asks the sender to wait, 0 lets it
// continue. Neither frame makes a row, but both count in the positions.
const Bytes kWait = {0x31, 0x00, 0x00, 0, 0, 0, 0, 0};
const Bytes kGo = {0x30, 0x00, 0x00, 0, 0, 0, 0, 0};
// Includes the "!" that summary puts before an error, so table entries can be joined from it
// directly.
const std::string kLate = "!ISO-TP 连续帧无首帧或已超时";

// The later cases fix how requests compete. A request that wants an answer displaces the pending
// one, while one with the suppress bit is kept beside it, so answers to either still find their
// own. A newer request for the same routine takes over from the suppressed one.
class DecodeDiagnosticsExchanges : public ::testing::TestWithParam<ExchangeCase> {};

TEST_P(DecodeDiagnosticsExchanges, Rows) {
  LogBuilder b;
  for (const Step& s : GetParam().steps) b.add(s.from_tester ? kTx : kRx, s.us, s.data);
  EXPECT_EQ(summary(rows_of(b.log)), GetParam().rows);
}

// The first five cases test the one-second limit between the frames of a segmented request. Flow
// controls from the receiver restart it: with frames at 0, 0.5, 1.4, 2.3 and 2.301 s no gap
// exceeds 0.9 s. One on the sender's own identifier does not. When the limit is passed, the five
// consecutive frames give five errors and the answer stands unpaired.
INSTANTIATE_TEST_SUITE_P(
    Table, DecodeDiagnosticsExchanges,
    ::testing::Values(
        ExchangeCase{
            "receiver paces with WAIT frames",
            long_request(
                0, {{false, 500'000, kWait}, {false, 1'400'000, kWait}, {false, 2'300'000, kGo}},
                2'301'000),
            "8 9<-8"},
        ExchangeCase{"continue frame late but in time",
                     long_request(0, {{false, 900'000, kGo}}, 1'800'000), "6 7<-6"},
        ExchangeCase{"no flow control in more than a second", long_request(0, {}, 1'000'001),
                     kLate + " " + kLate + " " + kLate + " " + kLate + " " + kLate + " 6"},
        ExchangeCase{"more than a second after the last WAIT",
                     long_request(0, {{false, 500'000, kWait}}, 1'500'001),
                     kLate + " " + kLate + " " + kLate + " " + kLate + " " + kLate + " 7"},
        ExchangeCase{"flow control on the sender's own identifier",
                     long_request(0, {{true, 900'000, kGo}}, 1'800'000),
                     kLate + " " + kLate + " " + kLate + " " + kLate + " " + kLate + " 7"},
        ExchangeCase{"tester present with suppressed answer while a response is pending",
                     {{true, 1'000, {0x03, 0x22, 0xF1, 0x90}},
                      {false, 2'000, {0x03, 0x7F, 0x22, 0x78}},
                      {true, 3'000, {0x02, 0x3E, 0x80}},
                      {false, 9'000, {0x04, 0x62, 0xF1, 0x90, 0x01}}},
                     "0 1<-0 2 3<-0"},
        ExchangeCase{"session control with suppressed answer keeps the pending request",
                     {{true, 1'000, {0x03, 0x22, 0xF1, 0x90}},
                      {true, 2'000, {0x02, 0x10, 0x83}},
                      {false, 3'000, {0x04, 0x62, 0xF1, 0x90, 0x01}}},
                     "0 1 2<-0"},
        ExchangeCase{"tester present that wants an answer displaces it",
                     {{true, 1'000, {0x03, 0x22, 0xF1, 0x90}},
                      {true, 3'000, {0x02, 0x3E, 0x00}},
                      {false, 9'000, {0x04, 0x62, 0xF1, 0x90, 0x01}}},
                     "0 1 2"},
        ExchangeCase{"suppressed routine answered pending then positive",
                     {{true, 1'000, {0x04, 0x31, 0x81, 0xFF, 0x00}},
                      {false, 2'000, {0x03, 0x7F, 0x31, 0x78}},
                      {false, 9'000, {0x04, 0x71, 0x01, 0xFF, 0x00}}},
                     "0 1<-0 2<-0"},
        ExchangeCase{"suppressed routine answered with a plain negative response",
                     {{true, 1'000, {0x04, 0x31, 0x81, 0xFF, 0x00}},
                      {false, 2'000, {0x03, 0x7F, 0x31, 0x22}},
                      {false, 9'000, {0x04, 0x71, 0x01, 0xFF, 0x00}}},
                     "0 1<-0 2"},
        ExchangeCase{"suppressed routine never answered before the next routine request",
                     {{true, 1'000, {0x04, 0x31, 0x81, 0xFF, 0x00}},
                      {true, 2'000, {0x04, 0x31, 0x01, 0xFF, 0x00}},
                      {false, 9'000, {0x04, 0x71, 0x01, 0xFF, 0x00}}},
                     "0 1 2<-1"},
        ExchangeCase{
            "suppressed tester present is no request for another service's answer",
            {{true, 1'000, {0x02, 0x3E, 0x80}}, {false, 2'000, {0x04, 0x62, 0xF1, 0x90, 0x01}}},
            "0 1"},
        ExchangeCase{"suppressed routine while a read is pending: each answer to its own",
                     {{true, 1'000, {0x03, 0x22, 0xF1, 0x90}},
                      {false, 2'000, {0x03, 0x7F, 0x22, 0x78}},
                      {true, 3'000, {0x04, 0x31, 0x81, 0xFF, 0x00}},
                      {false, 4'000, {0x03, 0x7F, 0x31, 0x78}},
                      {false, 5'000, {0x04, 0x62, 0xF1, 0x90, 0x01}},
                      {false, 6'000, {0x04, 0x71, 0x01, 0xFF, 0x00}}},
                     "0 1<-0 2 3<-2 4<-0 5<-2"},
        ExchangeCase{"read sent after a suppressed routine: each answer to its own",
                     {{true, 1'000, {0x04, 0x31, 0x81, 0xFF, 0x00}},
                      {true, 2'000, {0x03, 0x22, 0xF1, 0x90}},
                      {false, 3'000, {0x03, 0x7F, 0x31, 0x78}},
                      {false, 4'000, {0x04, 0x62, 0xF1, 0x90, 0x01}},
                      {false, 5'000, {0x04, 0x71, 0x01, 0xFF, 0x00}}},
                     "0 1 2<-0 3<-1 4<-0"},
        ExchangeCase{"bit 7 of a data identifier is no suppress bit",
                     {{true, 1'000, {0x03, 0x22, 0xF1, 0x90}},
                      {true, 3'000, {0x03, 0x22, 0xF1, 0x91}},
                      {false, 9'000, {0x04, 0x62, 0xF1, 0x90, 0x01}}},
                     "0 1 2"}),
    test::NameFromWhat{});

// A log with exactly kRowLimit rows is accepted; one row more fails the whole decode instead of
// cutting the result short.
TEST(DecodeDiagnostics, RowLimit) {
  auto log_of = [](size_t requests) {
    LogBuilder b;
    b.log.frames.reserve(requests);
    for (size_t i = 0; i < requests; ++i) b.req(i, {0x02, 0x3E, 0x00});
    // A member of a local is not moved implicitly on return, so without std::move the whole log
    // would be copied.
    return std::move(b.log);
  };
  EXPECT_EQ(rows_of(log_of(kRowLimit)).size(), kRowLimit);
  auto over = decode_diagnostics(log_of(kRowLimit + 1), kTx, kRx);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().joined(), "诊断结果超过十万条，请缩小日志");
}

}  // namespace
}  // namespace kv::diagnostics
