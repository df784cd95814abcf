#include "protocols/j1939/log_analysis.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/reader.h"
#include "json/writer.h"
#include "protocols/j1939/frames.h"
#include "support/case_name.h"

namespace kv::j1939 {
namespace {

using Bytes = std::vector<uint8_t>;

struct LogBuilder {
  formats::Log log;

  Frame& add(uint32_t id, uint64_t us, Bytes data, Dir dir = Dir::Rx, uint16_t channel = 1) {
    Frame f;
    f.key = {channel, id, true};
    f.us = us;
    f.dir = dir;
    f.data = Payload(data);
    formats::push_frame(log, std::move(f));
    return log.frames.back();
  }
};

// TP.CM BAM from `source` announcing `size` bytes of PGN 0xEF00 in `packets` packets.
Bytes bam(uint16_t size, uint8_t packets) {
  return {
      0x20, static_cast<uint8_t>(size), static_cast<uint8_t>(size >> 8), packets, 0xFF, 0x00, 0xEF,
      0x00};
}
Bytes packet(uint8_t seq, uint8_t fill) { return {seq, fill, fill, fill, fill, fill, fill, fill}; }
Bytes name_bytes(uint64_t name) {
  Bytes b(8);
  for (int i = 0; i < 8; ++i) b[static_cast<size_t>(i)] = static_cast<uint8_t>(name >> (8 * i));
  return b;
}

json::Array rows_of(const formats::Log& log) {
  auto r = decode_j1939(log);
  EXPECT_TRUE(r) << r.error().joined();
  if (!r) return {};
  // The rows as the front-end reads them: the reply's text read back.
  auto tree = json::parse(json::to_compact(*r));
  EXPECT_TRUE(tree && tree->is_array());
  return tree && tree->is_array() ? tree->as_array() : json::Array{};
}

std::string text(const json::Value& v) { return json::to_compact(v); }

TEST(DecodeJ1939, BamIsReassembled) {
  LogBuilder b;
  b.add(0x18ECFF80, 1'000, bam(9, 2));
  b.add(0x18EBFF80, 51'000, packet(1, 0x11));
  b.add(0x18EBFF80, 101'000, {0x02, 0x22, 0x22, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
  const json::Array rows = rows_of(b.log);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(
      text(rows[0]),
      R"({"channel":1,"control":"BAM","data":"20 09 00 02 FF 00 EF 00","header":{"destination":255,"pgn":60416,"priority":6,"source":128},"seq":0,"us":1000})");
  EXPECT_EQ(
      text(rows[1]),
      R"({"channel":1,"data":"01 11 11 11 11 11 11 11","header":{"destination":255,"pgn":60160,"priority":6,"source":128},"seq":1,"us":51000})");
  EXPECT_EQ(
      text(*rows[2].find("message")),
      R"({"data":"11 11 11 11 11 11 11 22 22","end_us":101000,"firstSeq":0,"pgn":61184,"start_us":1000})");
}

TEST(DecodeJ1939, PacketTooLateEndsTheSession) {
  LogBuilder b;
  b.add(0x18ECFF80, 0, bam(9, 2));
  b.add(0x18EBFF80, 50'000, packet(1, 0x11));
  b.add(0x18EBFF80, 1'350'000, packet(2, 0x22));
  b.add(0x18EBFF80, 1'400'000, packet(3, 0x33));
  const json::Array rows = rows_of(b.log);
  ASSERT_EQ(rows.size(), 4u);  // no end-of-log row: the session is gone
  EXPECT_EQ(rows[2].find("error")->as_string(), "TP 包序号、长度或接收间隔无效");
  EXPECT_EQ(rows[3].find("error")->as_string(), "未找到 TP 首帧");
}

TEST(DecodeJ1939, PacketGapLimitIsInclusive) {
  LogBuilder b;
  b.add(0x18ECFF80, 0, bam(9, 2));
  b.add(0x18EBFF80, 1'250'000, packet(1, 0x11));
  b.add(0x18EBFF80, 2'500'000, packet(2, 0x22));
  const json::Array rows = rows_of(b.log);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_NE(rows[2].find("message"), nullptr);
}

TEST(DecodeJ1939, PacketFaults) {
  struct Case {
    Bytes second;
    std::string want;
  };
  for (const Case& c : {Case{packet(3, 0), "TP 包序号、长度或接收间隔无效"},
                        Case{{0x02, 1, 2}, "TP 包序号、长度或接收间隔无效"}}) {
    LogBuilder b;
    b.add(0x18ECFF80, 0, bam(9, 2));
    b.add(0x18EBFF80, 10, packet(1, 0));
    b.add(0x18EBFF80, 20, c.second);
    const json::Array rows = rows_of(b.log);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[2].find("error")->as_string(), c.want);
  }
}

TEST(DecodeJ1939, AnnouncementsThatOpenNoSession) {
  LogBuilder b;
  b.add(0x18ECFF80, 0, bam(9, 3));                             // wrong count
  b.add(0x18EC2180, 1, bam(9, 2));                             // BAM to a node
  b.add(0x18ECFF80, 2, bam(1786, 0));                          // too large
  b.add(0x18ECFF80, 3, bam(8, 2));                             // too small
  b.add(0x18ECFF80, 4, {0x20, 9, 0, 2, 0xFF, 0, 0xEF});        // 7 bytes
  b.add(0x18EC2180, 5, {0x11, 2, 1, 0xFF, 0xFF, 0, 0xEF, 0});  // CTS
  b.add(0x18EC2180, 6, {0x13, 9, 0, 2, 0xFF, 0, 0xEF, 0});     // EndOfMsgACK
  b.add(0x18EC2180, 7, {0x42, 0, 0, 0, 0, 0, 0, 0});           // unknown
  const json::Array rows = rows_of(b.log);
  ASSERT_EQ(rows.size(), 8u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(rows[i].find("control")->as_string(), "BAM");
    EXPECT_EQ(rows[i].find("error")->as_string(), "TP 首帧长度或包数无效") << i;
  }
  EXPECT_EQ(rows[4].find("control"), nullptr);
  EXPECT_EQ(rows[5].find("control")->as_string(), "CTS");
  EXPECT_EQ(rows[6].find("control")->as_string(), "EndOfMsgACK");
  EXPECT_EQ(rows[7].find("control")->as_string(), "Unknown");
  for (size_t i = 4; i < 8; ++i) EXPECT_EQ(rows[i].find("error"), nullptr) << i;
}

TEST(DecodeJ1939, RtsSessionAndAbortFromEitherSide) {
  LogBuilder b;
  // RTS from 0x80 to 0x21 (received), then an Abort sent by 0x21 to 0x80 from our side (Tx).
  b.add(0x18EC2180, 0, {0x10, 9, 0, 2, 0xFF, 0, 0xEF, 0});
  b.add(0x18EC8021, 10, {0xFF, 0, 0, 0, 0, 0, 0, 0}, Dir::Tx);
  b.add(0x18EB2180, 20, packet(1, 1));
  // An RTS whose packet comes with the other direction flag belongs to another session.
  b.add(0x18EC2180, 30, {0x10, 9, 0, 2, 0xFF, 0, 0xEF, 0});
  b.add(0x18EB2180, 40, packet(1, 1), Dir::Tx);
  const json::Array rows = rows_of(b.log);
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[0].find("control")->as_string(), "RTS");
  EXPECT_EQ(rows[1].find("control")->as_string(), "Abort");
  EXPECT_EQ(rows[2].find("error")->as_string(), "未找到 TP 首帧");
  EXPECT_EQ(rows[4].find("error")->as_string(), "未找到 TP 首帧");
  EXPECT_EQ(text(rows[5]), R"({"error":"日志结束，TP 多包消息不完整","pgn":61184,"seq":3})");
}

TEST(DecodeJ1939, AbortFromTheOriginator) {
  LogBuilder b;
  b.add(0x18ECFF80, 0, bam(9, 2));
  b.add(0x18ECFF80, 10, {0xFF, 0, 0, 0, 0, 0, 0, 0});
  b.add(0x18EBFF80, 20, packet(1, 1));
  const json::Array rows = rows_of(b.log);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[2].find("error")->as_string(), "未找到 TP 首帧");
}

TEST(DecodeJ1939, ANewAnnouncementReplacesTheSession) {
  LogBuilder b;
  b.add(0x18ECFF80, 0, bam(9, 2));
  b.add(0x18EBFF80, 10, packet(1, 1));
  b.add(0x18ECFF80, 20, bam(16, 3));
  b.add(0x18EBFF80, 30, packet(1, 2));
  const json::Array rows = rows_of(b.log);
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[3].find("error"), nullptr);
  EXPECT_EQ(text(rows[4]), R"({"error":"日志结束，TP 多包消息不完整","pgn":61184,"seq":2})");
}

// Connection-mode transfers from 0x80 to 0x21 as the two ends really run them, each row in
// short: its control or "DT", "!" and the error, "+msg" on the completing packet; "end" for a
// session left open by the end of the log.
struct CmStep {
  uint32_t id;
  uint64_t us;
  Bytes data;
  Dir dir = Dir::Rx;
};

struct TransferCase {
  const char* what;
  std::vector<CmStep> steps;
  std::string rows;
};

constexpr uint32_t kCmOut = 0x1CEC2180;   // TP.CM from the originator 0x80 to 0x21
constexpr uint32_t kCmBack = 0x1CEC8021;  // TP.CM from the responder 0x21 to 0x80
constexpr uint32_t kDtOut = 0x1CEB2180;   // TP.DT from 0x80 to 0x21
const Bytes kRts = {0x10, 9, 0, 2, 0xFF, 0x00, 0xEF, 0x00};
const Bytes kHold = {0x11, 0, 0xFF, 0xFF, 0xFF, 0x00, 0xEF, 0x00};  // CTS(0)
const Bytes kCts2 = {0x11, 2, 1, 0xFF, 0xFF, 0x00, 0xEF, 0x00};
const Bytes kAck = {0x13, 9, 0, 2, 0xFF, 0x00, 0xEF, 0x00};
const Bytes kAbort = {0xFF, 3, 0xFF, 0xFF, 0xFF, 0x00, 0xEF, 0x00};
const std::string kBadPacket = "!TP 包序号、长度或接收间隔无效";
const std::string kNoStart = "!未找到 TP 首帧";

std::string summary(const json::Array& rows) {
  std::string out;
  for (const json::Value& row : rows) {
    if (!out.empty()) out += ' ';
    if (!row.find("header")) {
      out += "end";
      continue;
    }
    const json::Value* control = row.find("control");
    out += control ? control->as_string() : "DT";
    if (const json::Value* e = row.find("error")) out += "!" + e->as_string();
    if (row.find("message")) out += "+msg";
  }
  return out;
}

class DecodeJ1939Transfers : public ::testing::TestWithParam<TransferCase> {};

TEST_P(DecodeJ1939Transfers, Rows) {
  LogBuilder b;
  for (const CmStep& s : GetParam().steps) b.add(s.id, s.us, s.data, s.dir);
  EXPECT_EQ(summary(rows_of(b.log)), GetParam().rows);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DecodeJ1939Transfers,
    ::testing::Values(TransferCase{"receiver holds the connection with CTS 0",
                                   {{kCmOut, 0, kRts},
                                    {kCmBack, 1'000'000, kHold},
                                    {kCmBack, 2'000'000, kHold},
                                    {kCmBack, 3'000'000, kCts2},
                                    {kDtOut, 3'050'000, packet(1, 1)},
                                    {kDtOut, 3'100'000, packet(2, 2)},
                                    {kCmBack, 3'150'000, kAck}},
                                   "RTS CTS CTS CTS DT DT+msg EndOfMsgACK"},
                      TransferCase{"held connection seen from the originator",
                                   {{kCmOut, 0, kRts, Dir::Tx},
                                    {kCmBack, 1'000'000, kHold},
                                    {kCmBack, 2'000'000, kCts2},
                                    {kDtOut, 2'050'000, packet(1, 1), Dir::Tx},
                                    {kDtOut, 2'100'000, packet(2, 2), Dir::Tx}},
                                   "RTS CTS CTS DT DT+msg"},
                      TransferCase{"first packet too late without a CTS",
                                   {{kCmOut, 0, kRts}, {kDtOut, 1'300'000, packet(1, 1)}},
                                   "RTS DT" + kBadPacket},
                      TransferCase{"packet too late after the last CTS",
                                   {{kCmOut, 0, kRts},
                                    {kCmBack, 1'000'000, kHold},
                                    {kDtOut, 2'250'001, packet(1, 1)},
                                    {kDtOut, 2'260'000, packet(2, 2)}},
                                   "RTS CTS DT" + kBadPacket + " DT" + kNoStart},
                      TransferCase{"CTS of another node holds nothing",
                                   {{kCmOut, 0, kRts},
                                    {0x1CEC8022, 1'000'000, kHold},
                                    {kDtOut, 1'300'000, packet(1, 1)}},
                                   "RTS CTS DT" + kBadPacket},
                      TransferCase{"abort by the responder in a passive capture",
                                   {{kCmOut, 0, kRts}, {kCmBack, 10'000, kAbort}},
                                   "RTS Abort"},
                      TransferCase{"abort by the originator in a passive capture",
                                   {{kCmOut, 0, kRts}, {kCmOut, 10'000, kAbort}},
                                   "RTS Abort"},
                      TransferCase{"abort received from the responder of our own transfer",
                                   {{kCmOut, 0, kRts, Dir::Tx},
                                    {kCmBack, 10'000, kAbort},
                                    {kDtOut, 20'000, packet(1, 1), Dir::Tx}},
                                   "RTS Abort DT" + kNoStart},
                      TransferCase{"abort between other nodes leaves the session open",
                                   {{kCmOut, 0, kRts}, {0x1CEC8022, 10'000, kAbort}},
                                   "RTS Abort end"}),
    test::NameFromWhat{});

TEST(DecodeJ1939, AddressClaimsAndConflicts) {
  const uint64_t high = 0xA00000000000FFFF;
  const uint64_t low = 0x8000000000000001;
  const uint64_t higher = 0xF000000000000000;
  LogBuilder b;
  b.add(0x18EEFF80, 0, name_bytes(high));
  b.add(0x18EEFF80, 1, name_bytes(low));
  b.add(0x18EEFF80, 2, name_bytes(higher));
  b.add(0x18EEFF80, 3, name_bytes(low));
  b.add(0x18EEFF80, 4, name_bytes(high), Dir::Rx, 2);  // another channel: its own address
  const json::Array rows = rows_of(b.log);
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(
      text(rows[0]),
      R"({"channel":1,"data":"FF FF 00 00 00 00 00 A0","function":0,"header":{"destination":255,"pgn":60928,"priority":6,"source":128},"identity":65535,"manufacturer":0,"name":"A00000000000FFFF","seq":0,"us":0})");
  EXPECT_EQ(text(*rows[1].find("conflict")),
            R"({"previous":"A00000000000FFFF","winningName":"8000000000000001"})");
  EXPECT_EQ(text(*rows[2].find("conflict")),
            R"({"previous":"8000000000000001","winningName":"8000000000000001"})");
  EXPECT_EQ(rows[3].find("conflict"), nullptr);
  EXPECT_EQ(rows[4].find("conflict"), nullptr);
}

TEST(DecodeJ1939, NameFields) {
  // Identity 0x1ABCDE, manufacturer 0x5A5, function 0x81.
  const uint64_t name = uint64_t{0x81} << 40 | uint64_t{0x5A5} << 21 | 0x1ABCDE;
  LogBuilder b;
  b.add(0x18EEFF00, 0, name_bytes(name));
  b.add(0x18EEFF00, 1, {1, 2, 3});  // not 8 bytes: no NAME
  const json::Array rows = rows_of(b.log);
  EXPECT_EQ(rows[0].find("identity")->as_uint(), 0x1ABCDEu);
  EXPECT_EQ(rows[0].find("manufacturer")->as_uint(), 0x5A5u);
  EXPECT_EQ(rows[0].find("function")->as_uint(), 0x81u);
  EXPECT_EQ(rows[1].find("name"), nullptr);
}

TEST(DecodeJ1939, OnlyJ1939FramesInTimeOrder) {
  LogBuilder b;
  b.add(0x0CF00400, 300, {1});
  Frame standard;
  standard.key = {1, 0x100, false};
  formats::push_frame(b.log, standard);
  b.add(0x0CF00400, 100, {2}).fd = true;
  b.add(0x0CF00400, 100, {3}).error = true;
  b.add(0x0CF00400, 100, {}).set_remote(8);
  b.add(0x0CF00400, 200, {4});
  b.add(0x0CF00400, 200, {5});
  const json::Array rows = rows_of(b.log);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].find("seq")->as_uint(), 5u);
  EXPECT_EQ(rows[1].find("seq")->as_uint(), 6u);
  EXPECT_EQ(rows[2].find("seq")->as_uint(), 0u);
}

TEST(DecodeJ1939, FrameLimit) {
  auto log_of = [](size_t frames) {
    LogBuilder b;
    b.log.frames.reserve(frames);
    for (size_t i = 0; i < frames; ++i) b.add(0x0CF00400, i, {1});
    // A session broken off by the end adds a row beyond the limit.
    b.add(0x18ECFF80, frames, bam(9, 2));
    return std::move(b.log);
  };
  EXPECT_EQ(rows_of(log_of(kFrameLimit - 1)).size(), kFrameLimit + 1);
  auto over = decode_j1939(log_of(kFrameLimit));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().joined(), "J1939 分析超过十万帧，请缩小日志");
}

TEST(DecodeJ1939, SessionLimit) {
  auto log_of = [](size_t sessions) {
    LogBuilder b;
    for (size_t i = 0; i < sessions; ++i)
      b.add(0x18ECFF00 | static_cast<uint32_t>(i % 250), i, bam(9, 2), Dir::Rx,
            static_cast<uint16_t>(1 + i / 250));
    // Announcing again on an open session is no new session.
    b.add(0x18ECFF00, sessions, bam(9, 2));
    return std::move(b.log);
  };
  EXPECT_EQ(rows_of(log_of(kSessionLimit)).size(), 2 * kSessionLimit + 1);
  auto over = decode_j1939(log_of(kSessionLimit + 1));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().joined(), "过多并行 J1939 TP 会话");
}

TEST(DecodeJ1939, ReadsWhatTheFrameBuilderSends) {
  Config c;
  c.channel = 3;
  c.pgn = 0xFEF1;
  c.source = 0x42;
  c.destination = 255;
  c.priority = 6;
  for (int i = 0; i < 20; ++i) c.data.push_back(static_cast<uint8_t>(i));
  const json::Array rows = rows_of(j1939_frames(c).value());
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(
      text(*rows[3].find("message")),
      R"({"data":"00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13","end_us":150000,"firstSeq":0,"pgn":65265,"start_us":0})");
}

}  // namespace
}  // namespace kv::j1939
