/*
 * Runs diagnostic transactions on explicit microsecond times, with no clock or device. Bench plays
 * the surrounding loop: start_transaction makes the transaction, poll_transaction gives the frames
 * due, record_sent reports them back as accepted, and receive_transaction takes the peer's frames,
 * with its errors passed on to fail_transaction. The tests then read the state as text, the sent
 * frames as hex and the deadlines as numbers. The first frame has to be sent before an answer
 * counts, so nearly all exchanges begin with send.
 */
#include "protocols/diagnostics/transaction.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/writer.h"
#include "records/hex.h"
#include "support/case_name.h"

namespace kv::diagnostics {
namespace {

using Bytes = std::vector<uint8_t>;

// Request and response keys must share a channel and differ otherwise; start_transaction refuses
// other pairs.
const Key kTx{1, 0x7E0, false};
const Key kRx{1, 0x7E8, false};

// The link settings stay at their defaults, which StatusReply prints: classic CAN, 8 data bytes,
// zero padding, block size 0 and 1000 us separation. The timeout is in milliseconds, while times
// in the tests are in microseconds.
DiagRequest request(Bytes data, uint32_t timeout_ms = 1000) {
  DiagRequest r;
  r.tx = kTx;
  r.rx = kRx;
  r.data = std::move(data);
  r.timeout_ms = timeout_ms;
  return r;
}

// The bytes run 01, 02, 03 and so on, so a segment's hex text shows at once which part of the
// request it carries. The first byte is also the service: 0x01, whose positive answer starts with
// 0x41.
Bytes counting(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i + 1);
  return b;
}

// The defaults are a classic data frame on the response key, which a default request accepts.
// Tests change one field to get a frame that is not accepted.
Frame rx_frame(const Bytes& data, uint64_t us) {
  Frame f;
  f.key = kRx;
  f.us = us;
  f.set_original(us);
  f.dir = Dir::Rx;
  f.data = Payload(data);
  return f;
}

// Plays the bench's part: what it sends and what it hands over, with explicit times.
struct Bench {
  Transaction t;

  // Takes the value without a check, so it is only for requests that are valid. StartChecks calls
  // start_transaction itself to see the refusals.
  explicit Bench(const DiagRequest& r, uint64_t start = 0)
      : t(start_transaction(r, start).value()) {}

  // Every frame due at `now`, as the device accepted them; their payloads as hex texts.
  std::vector<std::string> send(uint64_t now) {
    std::vector<std::string> out;
    // Ends when nothing more is due at `now`. Polling can also end the transaction: after a
    // deadline it gives no frame and the state becomes failed.
    while (auto f = poll_transaction(t, now)) {
      EXPECT_EQ(f->key, kTx);
      EXPECT_EQ(f->dir, Dir::Tx);
      EXPECT_EQ(f->source, kSource);
      EXPECT_EQ(f->us, now);
      out.push_back(hex_bytes(f->data.span()));
      // Reports the frame as accepted before the next poll. Its time stamp starts the response
      // deadline, and the frame becomes an entry in the evidence.
      record_sent(t, *f);
    }
    return out;
  }

  // An error result becomes the failure reason here, so tests find it in the text from state().
  void receive(const Frame& f) {
    if (auto r = receive_transaction(t, f); !r) fail_transaction(t, r.error().joined());
  }
  void receive(const Bytes& data, uint64_t us) { receive(rx_frame(data, us)); }

  // Gives "running", "passed" or "negative" alone, and "failed" followed by the reason.
  std::string state() const {
    std::string s(state_name(t.state));
    if (!t.error.empty()) s += " " + t.error;
    return s;
  }
};

// The second send at the same time finds nothing, so the request goes out once. The response keeps
// the six bytes its length byte announces, without the padding, and a finished transaction has no
// next due time.
TEST(Transaction, SingleFrameRequestAndMatchingResponse) {
  Bench b(request({0x22, 0xF1, 0x90}));
  EXPECT_EQ(b.send(0), std::vector<std::string>{"03 22 F1 90 00 00 00 00"});
  EXPECT_TRUE(b.send(0).empty());
  b.receive({0x06, 0x62, 0xF1, 0x90, 0x41, 0x42, 0x43, 0x00}, 12'000);
  EXPECT_EQ(b.state(), "passed");
  EXPECT_EQ(b.t.response, (Bytes{0x62, 0xF1, 0x90, 0x41, 0x42, 0x43}));
  EXPECT_EQ(b.t.evidence.size(), 2u);
  EXPECT_FALSE(next_due(b.t));
}

struct JudgeCase {
  const char* what;
  Bytes request;
  std::vector<Bytes> answers;  // single-frame payloads, 1 s apart
  std::string want;
};

class Judgement : public ::testing::TestWithParam<JudgeCase> {};

TEST_P(Judgement, OfTheCompleteResponse) {
  const JudgeCase& c = GetParam();
  Bench b(request(c.request));
  b.send(0);
  uint64_t us = 0;
  for (const Bytes& a : c.answers) {
    // The first answer arrives at 1'000'000 us, exactly on the default deadline and still in time.
    // A second one at 2 s can only be accepted if the first moved the deadline.
    us += 1'000'000;
    // A single frame starts with its length, so the answers in the table must be 7 bytes or
    // shorter.
    Bytes sf{static_cast<uint8_t>(a.size())};
    sf.insert(sf.end(), a.begin(), a.end());
    b.receive(sf, us);
  }
  EXPECT_EQ(b.state(), c.want);
}

// A sub-function is compared without the suppress bit, so 10 83 accepts 50 03. For service 0x31
// the response service alone is enough, and a bare 71 passes. A negative response must be exactly
// three bytes and name the requested service; code 0x78 keeps the transaction waiting.
INSTANTIATE_TEST_SUITE_P(
    Table, Judgement,
    ::testing::Values(
        JudgeCase{"other DID",
                  {0x22, 0xF1, 0x90},
                  {{0x62, 0xF1, 0x91}},
                  "failed 响应 DID 或子功能不匹配"},
        JudgeCase{"suppress bit cleared", {0x10, 0x83}, {{0x50, 0x03}}, "passed"},
        JudgeCase{
            "other sub-function", {0x10, 0x03}, {{0x50, 0x02}}, "failed 响应 DID 或子功能不匹配"},
        JudgeCase{"tester present", {0x3E, 0x00}, {{0x7E, 0x00}}, "passed"},
        JudgeCase{"write data", {0x2E, 0xF1, 0x90, 1}, {{0x6E, 0xF1, 0x90}}, "passed"},
        JudgeCase{"any other service", {0x31, 0x01, 0x02, 0x03}, {{0x71}}, "passed"},
        JudgeCase{"negative", {0x22, 0xF1, 0x90}, {{0x7F, 0x22, 0x31}}, "negative"},
        JudgeCase{"negative to another service",
                  {0x22, 0xF1, 0x90},
                  {{0x7F, 0x2E, 0x31}},
                  "failed 负响应与请求不匹配"},
        JudgeCase{"negative of four bytes",
                  {0x22, 0xF1, 0x90},
                  {{0x7F, 0x22, 0x31, 0x00}},
                  "failed 负响应与请求不匹配"},
        JudgeCase{"other service", {0x22, 0xF1, 0x90}, {{0x51, 0x01}}, "failed UDS 响应服务不匹配"},
        JudgeCase{"pending then final, past the timeout",
                  {0x22, 0xF1, 0x90},
                  {{0x7F, 0x22, 0x78}, {0x62, 0xF1, 0x90, 1}},
                  "passed"},
        JudgeCase{"pending then negative",
                  {0x22, 0xF1, 0x90},
                  {{0x7F, 0x22, 0x78}, {0x7F, 0x22, 0x22}},
                  "negative"}),
    test::NameFromWhat{});

// The new deadline is the arrival time plus 5 s, 100'000 + 5'000'000, and is not added to the old
// one. The pending answer is not stored as the response.
TEST(Transaction, ResponsePendingMovesTheDeadlineFiveSeconds) {
  Bench b(request({0x22, 0xF1, 0x90}, 1000));
  b.send(0);
  b.receive({0x03, 0x7F, 0x22, 0x78}, 100'000);
  EXPECT_EQ(b.t.response_deadline_us, 5'100'000u);
  EXPECT_TRUE(b.t.response.empty());
  // Far beyond the original deadline of 1'000'000 us, so it passes only because of the extension.
  b.receive({0x04, 0x62, 0xF1, 0x90, 0x01}, 4'100'000);
  EXPECT_EQ(b.state(), "passed");

  Bench late(request({0x22, 0xF1, 0x90}, 1000));
  late.send(0);
  late.receive({0x03, 0x7F, 0x22, 0x78}, 100'000);
  // One microsecond after the extended deadline.
  late.receive({0x04, 0x62, 0xF1, 0x90, 0x01}, 5'100'001);
  EXPECT_EQ(late.state(), "failed 诊断响应超过截止时间");
}

// 20 bytes are sent as 6 + 7 + 7. The second byte of the first frame, 0x14, is that length.
TEST(Transaction, SegmentedRequestWaitsForFlowControlAndSeparation) {
  Bench b(request(counting(20)));
  EXPECT_TRUE(b.t.waiting_fc);
  EXPECT_EQ(b.send(0), std::vector<std::string>{"10 14 01 02 03 04 05 06"});
  // The deadline itself, 1'000'000, still counts as in time, so the next moment at which polling
  // changes anything is one microsecond later.
  EXPECT_EQ(next_due(b.t), 1'000'001u);  // only the response deadline while a flow control is due
  EXPECT_TRUE(b.send(500).empty());
  // STmin 0x0A is 10 ms. The first consecutive frame also waits that long, counted from the
  // arrival of the flow control: 1'000 + 10'000 = 11'000.
  b.receive({0x30, 0x00, 0x0A}, 1'000);
  EXPECT_EQ(b.state(), "running");
  EXPECT_EQ(next_due(b.t), 11'000u);
  EXPECT_TRUE(b.send(10'999).empty());
  EXPECT_EQ(b.send(11'000), std::vector<std::string>{"21 07 08 09 0A 0B 0C 0D"});
  EXPECT_TRUE(b.send(20'999).empty());
  // The next gap is counted from the frame sent at 11'000.
  EXPECT_EQ(b.send(21'000), std::vector<std::string>{"22 0E 0F 10 11 12 13 14"});
  EXPECT_TRUE(b.t.request_complete);
  EXPECT_TRUE(b.send(40'000).empty());
  b.receive({0x02, 0x41, 0x00}, 30'000);
  EXPECT_EQ(b.state(), "passed");
}

// With block size 1 the sender stops after a consecutive frame until another flow control arrives,
// however long that takes within the deadline.
TEST(Transaction, PeerBlockSizeOneAsksForAFlowControlPerFrame) {
  Bench b(request(counting(20)));
  b.send(0);
  b.receive({0x30, 0x01, 0x00}, 100);
  EXPECT_EQ(b.send(100), std::vector<std::string>{"21 07 08 09 0A 0B 0C 0D"});
  EXPECT_TRUE(b.t.waiting_fc);
  EXPECT_TRUE(b.send(5'000).empty());
  b.receive({0x30, 0x01, 0x00}, 6'000);
  EXPECT_EQ(b.send(6'000), std::vector<std::string>{"22 0E 0F 10 11 12 13 14"});
  // The last frame of the request awaits no flow control.
  EXPECT_FALSE(b.t.waiting_fc);
  EXPECT_TRUE(b.t.request_complete);
}

TEST(Transaction, ConsecutiveFramesRunOutOfSixteenSequenceNumbers) {
  // 6 + 17 * 7 bytes: consecutive frames 1..15, 0, 1.
  Bench b(request(counting(125)));
  b.send(0);
  // Block size 0 and STmin 0 put no limit on the sender, so the 17 frames leave in a single send
  // at the same time.
  b.receive({0x30, 0x00, 0x00}, 0);
  std::vector<std::string> frames = b.send(0);
  ASSERT_EQ(frames.size(), 17u);
  // Index 14 is the 15th frame, with sequence number 15; the numbering then continues at 0, not at
  // 1.
  EXPECT_EQ(frames[14].substr(0, 2), "2F");
  EXPECT_EQ(frames[15].substr(0, 2), "20");
  EXPECT_EQ(frames[16].substr(0, 2), "21");
}

// A WAIT restarts the response deadline from its own arrival: 300 + 1'000'000 = 1'000'300. A
// continue status sets the count back to 0, so only WAIT frames in a row add up to the limit.
TEST(Transaction, WaitFlowControlsAreToleratedThreeTimes) {
  Bench three(request(counting(20)));
  three.send(0);
  for (uint64_t us : {100, 200, 300}) three.receive({0x31, 0x00, 0x00}, us);
  EXPECT_EQ(three.state(), "running");
  EXPECT_EQ(three.t.response_deadline_us, 1'000'300u);
  three.receive({0x30, 0x00, 0x00}, 400);
  EXPECT_EQ(three.t.wait_count, 0);
  EXPECT_EQ(three.send(400).size(), 2u);

  Bench four(request(counting(20)));
  four.send(0);
  // The fourth WAIT ends the transaction, and the remaining frames are not sent.
  for (uint64_t us : {100, 200, 300, 400}) four.receive({0x31, 0x00, 0x00}, us);
  EXPECT_EQ(four.state(), "failed ISO-TP WAIT 超过三次");
  EXPECT_TRUE(four.send(500).empty());
}

struct FlowCase {
  const char* what;
  Bytes fc;
  std::string want;
};

class PeerFlowControl : public ::testing::TestWithParam<FlowCase> {};

TEST_P(PeerFlowControl, Refusals) {
  // The request must need more than one frame; otherwise no flow control is awaited and the cases
  // would fail for that reason instead.
  Bench b(request(counting(20)));
  b.send(0);
  b.receive(GetParam().fc, 10);
  EXPECT_EQ(b.state(), GetParam().want);
}

// The low half of the first byte is the status: 2 reports an overflow and 3 has no meaning. 0x80
// is a reserved STmin, and a two-byte frame lacks STmin altogether. The last case is a valid
// single frame that comes while segments are still unsent.
INSTANTIATE_TEST_SUITE_P(
    Table, PeerFlowControl,
    ::testing::Values(FlowCase{"overflow", {0x32, 0x00, 0x00}, "failed 对端 ISO-TP 接收溢出"},
                      FlowCase{"unknown status", {0x33, 0x00, 0x00}, "failed ISO-TP 流控状态无效"},
                      FlowCase{"reserved STmin", {0x30, 0x00, 0x80}, "failed ISO-TP STmin 保留值"},
                      FlowCase{"two bytes", {0x30, 0x00}, "failed 意外的 ISO-TP 流控"},
                      FlowCase{"response before the request is sent",
                               {0x02, 0x71, 0x01},
                               "failed 请求尚未完整发送就收到响应"}),
    test::NameFromWhat{});

// Covers both ways a flow control can be unwanted: after a request that fits in one frame, and
// after the last segment of a longer one.
TEST(Transaction, FlowControlNotAwaitedIsUnexpected) {
  Bench b(request({0x22, 0xF1, 0x90}));
  b.send(0);
  b.receive({0x30, 0x00, 0x00}, 10);
  EXPECT_EQ(b.state(), "failed 意外的 ISO-TP 流控");

  Bench done(request(counting(20)));
  done.send(0);
  done.receive({0x30, 0x00, 0x00}, 10);
  done.send(10);
  ASSERT_TRUE(done.t.request_complete);
  done.receive({0x30, 0x00, 0x00}, 20);
  EXPECT_EQ(done.state(), "failed 意外的 ISO-TP 流控");
}

// Here the transaction is the receiver and must send flow controls of its own, built from the
// request's link settings.
TEST(Transaction, OwnFlowControlAfterFirstFrameAndEveryBlock) {
  DiagRequest r = request({0x22, 0xF1, 0x90});
  r.link.block_size = 2;
  // Encoded as 0xF2 in the flow control, since 0xF1 to 0xF9 stand for 100 to 900 us.
  r.link.stmin_us = 200;
  Bench b(r);
  b.send(0);
  // A response of 6 + 5 * 7 = 41 bytes: a first frame and five consecutive frames.
  Bytes response{0x62, 0xF1, 0x90};
  // 3 + 38 bytes make 41, so the five consecutive frames are full and need no padding.
  for (int i = 0; i < 38; ++i) response.push_back(static_cast<uint8_t>(i));
  Bytes ff{0x10, 41};
  ff.insert(ff.end(), response.begin(), response.begin() + 6);
  b.receive(ff, 100);
  // Due at time 0, so the first flow control leaves at the next poll, whatever the time.
  EXPECT_EQ(next_due(b.t), 0u);
  EXPECT_EQ(b.send(100), std::vector<std::string>{"30 02 F2 00 00 00 00 00"});
  std::vector<std::string> own;
  for (int k = 1; k <= 5; ++k) {
    Bytes cf{static_cast<uint8_t>(0x20 | k)};
    // Frame k carries seven bytes from index 6 + 7 * (k - 1): indices 6 to 12 for k = 1 and 34 to
    // 40 for k = 5.
    cf.insert(cf.end(), response.begin() + 6 + 7 * (k - 1), response.begin() + 6 + 7 * k);
    b.receive(cf, 100 + 10 * static_cast<uint64_t>(k));
    for (auto& s : b.send(100 + 10 * static_cast<uint64_t>(k)))
      own.push_back(std::to_string(k) + ": " + s);
  }
  // After the 2nd and 4th consecutive frame; none after the last, which completes the message.
  EXPECT_EQ(own,
            (std::vector<std::string>{"2: 30 02 F2 00 00 00 00 00", "4: 30 02 F2 00 00 00 00 00"}));
  EXPECT_EQ(b.state(), "passed");
  EXPECT_EQ(b.t.response, response);
}

// Frames that do not belong to the exchange are dropped without an error and without an entry in
// the evidence. An answer that comes before the request was sent is treated the same way.
TEST(Transaction, IgnoresFramesNotForThisExchange) {
  Bench b(request({0x22, 0xF1, 0x90}));
  const Bytes answer{0x03, 0x62, 0xF1, 0x90};
  b.receive(answer, 0);  // before the first frame was sent
  EXPECT_TRUE(b.t.evidence.empty());
  b.send(0);
  std::vector<Frame> ignored;
  // These start as valid answers and get one change each. If a filter were missing, the frame
  // would complete the transaction and the state would no longer be running.
  for (int i = 0; i < 6; ++i) ignored.push_back(rx_frame(answer, 10));
  ignored[0].key.id = 0x7E9;
  ignored[1].key.extended = true;
  ignored[2].key.channel = 2;
  ignored[3].dir = Dir::Tx;
  ignored[4].error = true;
  // The link is classic, so a CAN FD frame on the right key does not count.
  ignored[5].fd = true;
  Frame remote = rx_frame({}, 10);
  remote.set_remote(8);
  ignored.push_back(remote);
  for (const Frame& f : ignored) b.receive(f);
  EXPECT_EQ(b.state(), "running");
  EXPECT_EQ(b.t.evidence.size(), 1u);
  // A frame that matches in key, direction and format but has no data is not ignored; it ends the
  // transaction as failed.
  b.receive(rx_frame({}, 10));
  EXPECT_EQ(b.state(), "failed 诊断帧为空");
}

// An answer exactly at the deadline is accepted and one a microsecond later is refused. The same
// boundary holds for sending.
TEST(Transaction, DeadlinesAreInclusive) {
  Bench at(request({0x22, 0xF1, 0x90}, 1000));
  at.send(0);
  at.receive({0x03, 0x62, 0xF1, 0x90}, 1'000'000);
  EXPECT_EQ(at.state(), "passed");

  Bench after(request({0x22, 0xF1, 0x90}, 1000));
  after.send(0);
  after.receive({0x03, 0x62, 0xF1, 0x90}, 1'000'001);
  EXPECT_EQ(after.state(), "failed 诊断响应超过截止时间");

  // The deadline runs from the time stamp the device gave the sent frame.
  Bench poll(request(counting(20), 1000), 0);
  poll.send(50);
  // Sent at 50 with a 1'000'000 us timeout, the request has its deadline at 1'000'050, so this
  // arrives just in time. The flow control then starts a new period, up to 2'000'050.
  poll.receive({0x30, 0x00, 0x00}, 1'000'050);
  EXPECT_EQ(poll.t.response_deadline_us, 2'000'050u);
  EXPECT_EQ(poll.send(2'000'050).size(), 2u);  // at the deadline: still sent
  Bench poll_late(request(counting(20), 1000), 0);
  poll_late.send(50);
  poll_late.receive({0x30, 0x00, 0x00}, 1'000'050);
  // One microsecond late, polling gives no frames and fails the transaction.
  EXPECT_TRUE(poll_late.send(2'000'051).empty());
  EXPECT_EQ(poll_late.state(), "failed 诊断或 ISO-TP 流控超时");
}

// The overall limit is 60 s from the start time: 1'000 + 60'000'000. Pending answers do not move
// it.
TEST(Transaction, OverallDeadlineHoldsAcrossPendingAnswers) {
  Bench b(request({0x22, 0xF1, 0x90}, 1000), 1'000);
  b.send(1'000);
  EXPECT_EQ(b.t.overall_deadline_us, 60'001'000u);
  // Each answer within the deadline the one before set, the last at 56.5 s.
  for (uint64_t s = 0; s < 15; ++s) b.receive({0x03, 0x7F, 0x22, 0x78}, 500'000 + s * 4'000'000);
  EXPECT_EQ(b.state(), "running");
  // The last answer at 56'500'000 would allow waiting until 61'500'000, but the overall deadline
  // comes first and decides the next due time.
  EXPECT_EQ(next_due(b.t), 60'001'001u);
  EXPECT_TRUE(b.send(60'001'000).empty());
  EXPECT_EQ(b.state(), "running");
  EXPECT_TRUE(b.send(60'001'001).empty());
  EXPECT_EQ(b.state(), "failed 诊断或 ISO-TP 流控超时");
}

// A request with the suppress bit is not treated as finished once it is sent. If the peer stays
// silent, the transaction fails after the 50 ms timeout, at 50'001 us.
TEST(Transaction, SuppressedPositiveResponseStillWaitsAndTimesOut) {
  Bench b(request({0x3E, 0x80}, 50));
  b.send(0);
  EXPECT_TRUE(b.send(50'000).empty());
  EXPECT_EQ(b.state(), "running");
  b.send(50'001);
  EXPECT_EQ(b.state(), "failed 诊断或 ISO-TP 流控超时");
}

TEST(Transaction, EvidenceLimit) {
  Bench b(request({0x22, 0xF1, 0x90}, 1000));
  b.send(0);
  // One sent frame and 9,999 accepted answers make 10,000 entries.
  for (uint64_t i = 1; i <= 9'999; ++i) b.receive({0x03, 0x7F, 0x22, 0x78}, i);
  ASSERT_EQ(b.state(), "running");
  ASSERT_EQ(b.t.evidence.size(), 10'000u);
  b.receive({0x03, 0x7F, 0x22, 0x78}, 10'000);
  EXPECT_EQ(b.state(), "failed 诊断证据超过上限");
  // The frame that exceeds the limit is not stored.
  EXPECT_EQ(b.t.evidence.size(), 10'000u);
}

// The first outcome stays. A second failure does not replace the first reason, and a passed
// transaction cannot become failed. Failing also empties the queue, so nothing more is sent.
TEST(Transaction, FailEndsOnlyARunningTransaction) {
  Bench b(request({0x22, 0xF1, 0x90}));
  fail_transaction(b.t, "停止全部台架任务");
  EXPECT_EQ(b.state(), "failed 停止全部台架任务");
  EXPECT_TRUE(b.t.queue.empty());
  EXPECT_FALSE(poll_transaction(b.t, 0));
  fail_transaction(b.t, "台架断开");
  EXPECT_EQ(b.state(), "failed 停止全部台架任务");

  Bench passed(request({0x3E, 0x00}));
  passed.send(0);
  passed.receive({0x02, 0x7E, 0x00}, 1);
  fail_transaction(passed.t, "台架断开");
  EXPECT_EQ(passed.state(), "passed");
}

struct StartCase {
  const char* what;
  // A plain function pointer, so the lambdas in the table cannot capture anything.
  void (*change)(DiagRequest&);
  std::string want;
};

class StartChecks : public ::testing::TestWithParam<StartCase> {};

// The change is applied to a valid request, so the result comes from that change alone.
TEST_P(StartChecks, FirstFailureWins) {
  DiagRequest r = request({0x22, 0xF1, 0x90});
  GetParam().change(r);
  auto t = start_transaction(r, 0);
  EXPECT_EQ(t ? std::string("ok") : t.error().joined(), GetParam().want);
}

// The boundary cases come in pairs: 4095 bytes, the most a 12-bit length can state, against 4096,
// and 10'000 ms against 10'001. An STmin of 950 us lies between the steps of 100 us and the whole
// milliseconds and has no encoding.
INSTANTIATE_TEST_SUITE_P(
    Table, StartChecks,
    ::testing::Values(
        StartCase{"valid", [](DiagRequest&) {}, "ok"},
        StartCase{"tx channel 0", [](DiagRequest& r) { r.tx.channel = 0; }, "通道应在 1–256 之间"},
        StartCase{"tx id", [](DiagRequest& r) { r.tx.id = 0x800; }, "CAN ID 0x800 超出范围"},
        StartCase{"rx id before payload",
                  [](DiagRequest& r) {
                    // One above 0x1FFFFFFF, the highest 29-bit identifier. The payload is emptied
                    // as well, and the expected text shows that the identifier is checked first.
                    r.rx.id = 0x20000000;
                    r.rx.extended = true;
                    r.data.clear();
                  },
                  "CAN ID 0x20000000 超出范围"},
        StartCase{"different channels", [](DiagRequest& r) { r.rx.channel = 2; },
                  "诊断需要同一通道的不同收发 ID"},
        StartCase{"equal keys", [](DiagRequest& r) { r.rx = r.tx; },
                  "诊断需要同一通道的不同收发 ID"},
        StartCase{"same id other format",
                  [](DiagRequest& r) {
                    r.rx = r.tx;
                    // Standard 0x7E0 and extended 0x7E0 count as different identifiers.
                    r.rx.extended = true;
                  },
                  "ok"},
        StartCase{"empty request", [](DiagRequest& r) { r.data.clear(); }, "诊断载荷或超时无效"},
        StartCase{"4095 bytes", [](DiagRequest& r) { r.data.assign(4095, 1); }, "ok"},
        StartCase{"4096 bytes", [](DiagRequest& r) { r.data.assign(4096, 1); },
                  "诊断载荷或超时无效"},
        StartCase{"timeout 0", [](DiagRequest& r) { r.timeout_ms = 0; }, "诊断载荷或超时无效"},
        StartCase{"timeout 10000", [](DiagRequest& r) { r.timeout_ms = 10'000; }, "ok"},
        StartCase{"timeout 10001", [](DiagRequest& r) { r.timeout_ms = 10'001; },
                  "诊断载荷或超时无效"},
        StartCase{"tx_dl 12 classic", [](DiagRequest& r) { r.link.tx_dl = 12; },
                  "经典 CAN 仅支持 8 字节且不能启用 BRS，FD 长度须符合 DLC"},
        StartCase{"brs classic", [](DiagRequest& r) { r.link.brs = true; },
                  "经典 CAN 仅支持 8 字节且不能启用 BRS，FD 长度须符合 DLC"},
        StartCase{"tx_dl 10 on FD",
                  [](DiagRequest& r) {
                    r.link.fd = true;
                    // CAN FD has no 10-byte frame; the lengths go from 8 to 12.
                    r.link.tx_dl = 10;
                  },
                  "经典 CAN 仅支持 8 字节且不能启用 BRS，FD 长度须符合 DLC"},
        StartCase{"tx_dl 64 on FD with BRS",
                  [](DiagRequest& r) {
                    r.link.fd = true;
                    r.link.brs = true;
                    r.link.tx_dl = 64;
                  },
                  "ok"},
        StartCase{"stmin 950", [](DiagRequest& r) { r.link.stmin_us = 950; },
                  "STmin 须为 0–127 整毫秒或 100–900 整百微秒"}),
    test::NameFromWhat{});

TEST(Transaction, FdLinkSendsFdFramesAndAcceptsOnlyFdFrames) {
  DiagRequest r = request(counting(29));
  r.link.fd = true;
  r.link.brs = true;
  r.link.tx_dl = 64;
  r.link.padding = 0xAA;
  Transaction t = start_transaction(r, 0).value();
  // Polls directly instead of through Bench, whose send returns only the payload texts and not the
  // fd and brs flags.
  auto f = poll_transaction(t, 0);
  ASSERT_TRUE(f);
  EXPECT_TRUE(f->fd);
  EXPECT_TRUE(f->brs);
  EXPECT_EQ(f->data.size(), 32u);  // 00 1D + 29 bytes, padded to 32
  EXPECT_EQ(f->data[0], 0x00);
  EXPECT_EQ(f->data[31], 0xAA);
  record_sent(t, *f);
  Frame classic = rx_frame({0x02, 0x41, 0x00}, 5);
  // Success here only means that no error occurred: the classic frame is ignored and the state
  // stays running. The same payload as an FD frame then completes the exchange.
  EXPECT_TRUE(receive_transaction(t, classic));
  EXPECT_EQ(t.state, State::Running);
  Frame fd = classic;
  fd.fd = true;
  EXPECT_TRUE(receive_transaction(t, fd));
  EXPECT_EQ(t.state, State::Passed);
}

// A negative response ends the transaction without being an error of the exchange, so its bytes
// and decoded reason are reported while the error text stays empty.
TEST(Transaction, StatusReply) {
  Bench b(request({0x22, 0xF1, 0x90}));
  b.send(7);
  b.receive({0x03, 0x7F, 0x22, 0x31}, 9);
  const json::Value v = status_json(transaction_status(b.t));
  EXPECT_EQ(v.find("status")->as_string(), "negative");
  EXPECT_EQ(v.find("request")->as_string(), "22 F1 90");
  EXPECT_EQ(v.find("response")->as_string(), "7F 22 31");
  EXPECT_EQ(v.find("uds")->find("reason")->as_string(), "requestOutOfRange");
  EXPECT_EQ(v.find("error")->as_string(), "");
  // The link object shows the defaults of a request that sets no link options.
  EXPECT_EQ(
      json::to_compact(*v.find("link")),
      R"({"block_size":0,"brs":false,"fd":false,"fixed_dl":false,"padding":0,"stmin_us":1000,"tx_dl":8})");
  ASSERT_EQ(v.find("frames")->as_array().size(), 2u);
  EXPECT_EQ(v.find("frames")->as_array()[0].find("source")->as_string(), "UDS / ISO-TP");

  // Before a response arrives there is nothing to decode, and "uds" is null.
  Bench running(request({0x22, 0xF1, 0x90}));
  EXPECT_TRUE(status_json(transaction_status(running.t)).find("uds")->is_null());
}

}  // namespace
}  // namespace kv::diagnostics
