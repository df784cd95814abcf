#include "protocols/diagnostics/log_analysis.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/writer.h"

namespace kv::diagnostics {
namespace {

using Bytes = std::vector<uint8_t>;

const Key kTx{1, 0x7E0, false};
const Key kRx{1, 0x7E8, false};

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

json::Array rows_of(const formats::Log& log, const Key& tx = kTx, const Key& rx = kRx) {
  auto r = decode_diagnostics(log, tx, rx);
  EXPECT_TRUE(r) << r.error().joined();
  return r ? r->as_array() : json::Array{};
}

std::string text(const json::Value& v) { return json::to_compact(v); }

const json::Value* get(const json::Value& row, std::string_view key) { return row.find(key); }

TEST(DecodeDiagnostics, PairsResponseWithRequestAndLatency) {
  LogBuilder b;
  b.add({1, 0x100, false}, 500'000, {1, 2, 3});
  b.req(1'000'000, {0x03, 0x22, 0xF1, 0x90, 0, 0, 0, 0});
  b.resp(1'012'000, {0x06, 0x62, 0xF1, 0x90, 0x41, 0x42, 0x43, 0});
  const json::Array rows = rows_of(b.log);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(
      text(rows[0]),
      R"({"brs":false,"data":[34,241,144],"fd":false,"key":{"channel":1,"extended":false,"id":2016},"seq":1,"uds":{"ascii":"","did":61840,"direction":"request","hex":"22 F1 90","name":"ReadDataByIdentifier","service":34,"value":""},"us":1000000})");
  EXPECT_EQ(
      text(rows[1]),
      R"({"brs":false,"data":[98,241,144,65,66,67],"fd":false,"key":{"channel":1,"extended":false,"id":2024},"latency_us":12000,"request":1,"seq":2,"uds":{"ascii":"ABC","did":61840,"direction":"response","hex":"62 F1 90 41 42 43","name":"ReadDataByIdentifier","service":34,"value":"41 42 43"},"us":1012000})");
}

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

TEST(DecodeDiagnostics, ClassicAndFdRequestsPendSeparately) {
  LogBuilder b;
  b.req(1'000, {0x03, 0x22, 0xF1, 0x90});
  b.req(2'000, {0x00, 0x03, 0x22, 0xF1, 0x91, 0, 0, 0, 0, 0, 0, 0}, true);
  b.resp(3'000, {0x00, 0x03, 0x62, 0xF1, 0x91, 0, 0, 0, 0, 0, 0, 0}, true);
  b.resp(4'000, {0x03, 0x62, 0xF1, 0x90});
  const json::Array rows = rows_of(b.log);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(get(rows[2], "request")->as_uint(), 1u);
  EXPECT_EQ(get(rows[3], "request")->as_uint(), 0u);
}

TEST(DecodeDiagnostics, MultiFrameResponseAndTransportErrors) {
  LogBuilder b;
  b.req(1'000, {0x03, 0x22, 0xF1, 0x90});
  b.resp(2'000, {0x10, 0x0A, 0x62, 0xF1, 0x90, 1, 2, 3});
  b.req(2'500, {0x30, 0x00, 0x00, 0, 0, 0, 0, 0});  // our flow control: no row
  b.resp(3'000, {0x21, 4, 5, 6, 7, 0, 0, 0});
  b.req(4'000, {0x03, 0x22, 0xF1, 0x90});
  b.resp(5'000, {0x10, 0x0A, 0x62, 0xF1, 0x90, 1, 2, 3});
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

TEST(DecodeDiagnostics, IncompleteMessagesAtTheEndInKeyOrder) {
  LogBuilder b;
  b.resp(1'000, {0x10, 0x14, 0x62, 0xF1, 0x90, 1, 2, 3});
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

TEST(DecodeDiagnostics, TimeOrderWithEqualTimesInLogOrderAndSkippedFrames) {
  LogBuilder b;
  b.resp(5'000, {0x03, 0x62, 0xF1, 0x90});  // seq 0, latest in time
  b.req(1'000, {0x03, 0x22, 0xF1, 0x90});   // seq 1
  b.req(3'000, {0x03, 0x22, 0xF1, 0x91});   // seq 2
  b.req(3'000, {0x03, 0x22, 0xF1, 0x90});   // seq 3, same time, later in the log
  Frame error;
  error.key = kRx;
  error.us = 4'000;
  error.error = true;
  error.data = Payload({0x03, 0x62, 0xF1, 0x90});
  formats::push_frame(b.log, error);
  Frame remote;
  remote.key = kRx;
  remote.us = 4'000;
  remote.remote = 8;
  formats::push_frame(b.log, remote);
  const json::Array rows = rows_of(b.log);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(get(rows[0], "seq")->as_uint(), 1u);
  EXPECT_EQ(get(rows[1], "seq")->as_uint(), 2u);
  EXPECT_EQ(get(rows[2], "seq")->as_uint(), 3u);
  EXPECT_EQ(get(rows[3], "seq")->as_uint(), 0u);
  EXPECT_EQ(get(rows[3], "request")->as_uint(), 3u);
}

TEST(DecodeDiagnostics, KeysOnDifferentChannelsAndBadKeys) {
  LogBuilder b;
  const Key rx2{2, 0x7E8, false};
  b.req(1'000, {0x02, 0x3E, 0x00});
  b.add(rx2, 2'000, {0x02, 0x7E, 0x00});
  const json::Array rows = rows_of(b.log, kTx, rx2);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(get(rows[1], "request")->as_uint(), 0u);

  auto error = [&](const Key& tx, const Key& rx) {
    auto r = decode_diagnostics(b.log, tx, rx);
    return r ? std::string("ok") : r.error().joined();
  };
  EXPECT_EQ(error(kTx, kTx), "诊断请求和响应标识必须不同");
  EXPECT_EQ(error({0, 1, false}, {300, 2, false}), "通道应在 1–256 之间");
  EXPECT_EQ(error(kTx, {1, 0x800, false}), "CAN ID 0x800 超出范围");
  EXPECT_EQ(error({1, 0x7E0, true}, kTx), "ok");
}

TEST(DecodeDiagnostics, RowLimit) {
  auto log_of = [](size_t requests) {
    LogBuilder b;
    b.log.frames.reserve(requests);
    for (size_t i = 0; i < requests; ++i) b.req(i, {0x02, 0x3E, 0x00});
    return std::move(b.log);
  };
  EXPECT_EQ(rows_of(log_of(kRowLimit)).size(), kRowLimit);
  auto over = decode_diagnostics(log_of(kRowLimit + 1), kTx, kRx);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().joined(), "诊断结果超过十万条，请缩小日志");
}

}  // namespace
}  // namespace kv::diagnostics
