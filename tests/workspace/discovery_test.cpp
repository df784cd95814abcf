// Signal discovery: the refusals, the byte and bit statistics (also across the chunks they are
// counted in), the thinning, and the candidates with their scores and ranking.
#include "workspace/discovery.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "analysis_helpers.h"
#include "support/case_name.h"
#include "support/fails_with.h"

namespace kv::workspace {
namespace {

using namespace analysis_test;
using kv::test::FailsWith;

// Feeds small synthetic logs to discover_signals and reads the JSON reply it gives on success:
// counts, byte histograms, bit totals and a ranked list of candidates. The payloads are chosen so
// that the expected numbers can be worked out by hand. Byte and bit statistics cover every valid
// sample of the interval, while candidates are judged on the thinned samples. The last test calls
// sample_signal directly, which reads one value from one frame.
constexpr Key kMsg{1, 0x123, false};
constexpr uint64_t kAll = std::numeric_limits<uint64_t>::max();

Frame msg(uint64_t us, std::vector<uint8_t> data) {
  Frame f = data_frame(1, 0x123, us, {});
  f.data = Payload(std::span<const uint8_t>(data));
  return f;
}

// `n` frames whose bytes 2 and 3 hold a little-endian counter from `first`; the other bytes stay.
formats::Log counter_log(size_t n, uint16_t first = 0) {
  std::vector<Frame> frames;
  for (size_t k = 0; k < n; ++k) {
    const auto c = static_cast<uint16_t>(first + k);
    frames.push_back(
        msg(1'000 + k * 10'000, {0xA5, 0x0F, static_cast<uint8_t>(c & 0xFF),
                                 static_cast<uint8_t>(c >> 8), 0x00, 0xFF, 0x3C, 0x00}));
  }
  return log_of(std::move(frames));
}

// The key must be present. The result refers into the reply, so the reply has to outlive it.
const json::Array& list(const json::Value& reply, const char* key) {
  return reply.find(key)->as_array();
}

std::string name_of(const json::Value& candidate) {
  return candidate.find("field")->find("name")->as_string();
}

// ---- refusals ----

struct RefusalCase {
  const char* what;
  Key key;
  uint64_t from, to;
  const char* error;
};

// The two identifiers are the first values beyond 11 bits (0x7FF) and 29 bits (0x1FFFFFFF). The
// last two cases depend on the log built in the test: kMsg has two plain data frames there, and of
// the 0x124 frames at 5'000, 15'000 and 35'000 us only two lie at or before 25'000.
const RefusalCase kRefusals[] = {
    {"channel 0", {0, 0x123, false}, 0, kAll, "通道应在 1–256 之间"},
    {"standard identifier out of range", {1, 0x800, false}, 0, kAll, "CAN ID 0x800 超出范围"},
    {"extended identifier out of range",
     {1, 0x20000000, true},
     0,
     kAll,
     "CAN ID 0x20000000 超出范围"},
    {"interval ends before it starts", kMsg, 10, 9, "分析区间无效"},
    {"two valid frames", kMsg, 0, kAll, "至少需要同一报文的三个有效样本"},
    {"an interval holding two", {1, 0x124, false}, 0, 25'000, "至少需要同一报文的三个有效样本"},
};

class DiscoveryRefusals : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(DiscoveryRefusals, RefuseWithTheirTexts) {
  const RefusalCase& c = GetParam();
  // The remote and the error frame carry kMsg too, which gives it four frames but two valid
  // samples; counting either would reach the minimum of three.
  Frame remote = msg(3'000, {});
  remote.set_remote(8);
  Frame error = msg(4'000, {});
  error.error = true;
  formats::Log log =
      log_of({msg(1'000, {1}), msg(2'000, {2}), remote, error, data_frame(1, 0x124, 5'000, {1}),
              data_frame(1, 0x124, 15'000, {2}), data_frame(1, 0x124, 35'000, {3})});
  EXPECT_THAT(discover_signals(log, c.key, c.from, c.to), FailsWith(c.error));
}

INSTANTIATE_TEST_SUITE_P(Table, DiscoveryRefusals, ::testing::ValuesIn(kRefusals),
                         kv::test::NameFromWhat());

// ---- statistics ----

TEST(Discovery, CountsBytesAndBitsOverEveryValidSample) {
  // The second frame is short: its byte 1 is missing, so neither pair around it compares byte 1.
  // Untimed frames count too.
  Frame untimed = msg(30'000, {0x02, 0x81});
  untimed.set_original(std::nullopt);
  formats::Log log =
      log_of({msg(10'000, {0x01, 0x80}), msg(20'000, {0x03}), untimed, msg(40'000, {0x02, 0x01})});
  const json::Value r = discover_signals(log, kMsg, 0, kAll).value();
  EXPECT_EQ(r.find("count")->as_uint(), 4u);
  EXPECT_EQ(r.find("sampled")->as_uint(), 4u);
  const auto& bytes = list(r, "bytes");
  ASSERT_EQ(bytes.size(), 2u);
  EXPECT_EQ(bytes[0].find("count")->as_uint(), 4u);
  EXPECT_EQ(bytes[1].find("count")->as_uint(), 3u);
  const auto& hist = bytes[1].find("histogram")->as_array();
  ASSERT_EQ(hist.size(), 256u);
  EXPECT_EQ(hist[0x80].as_uint(), 1u);
  EXPECT_EQ(hist[0x81].as_uint(), 1u);
  EXPECT_EQ(hist[0x01].as_uint(), 1u);
  const auto& bits = list(r, "bits");
  ASSERT_EQ(bits.size(), 16u);
  // Bit i is bit i % 8 of byte i / 8, counted from the least significant, so 8 is the lowest bit
  // of byte 1 and 15 its highest.
  auto bit = [&](size_t i, const char* key) { return bits[i].find(key)->as_uint(); };
  // Byte 0: 01, 03, 02, 02 — bit 0 set twice, bit 1 three times; each changed once.
  EXPECT_EQ(bit(0, "ones"), 2u);
  EXPECT_EQ(bit(0, "changes"), 1u);
  EXPECT_EQ(bit(1, "ones"), 3u);
  EXPECT_EQ(bit(1, "changes"), 1u);
  EXPECT_EQ(bit(1, "count"), 4u);
  // Byte 1: 80, (none), 81, 01 — only the last pair compares it.
  EXPECT_EQ(bit(8, "changes"), 0u);
  EXPECT_EQ(bit(15, "ones"), 2u);
  // From 81 to 01 the top bit falls and the lowest stays. Had 80 been compared with 81 across the
  // short frame, bit 8 would show a change.
  EXPECT_EQ(bit(15, "changes"), 1u);
  EXPECT_EQ(bit(15, "count"), 3u);
  EXPECT_EQ(bits[15].find("index")->as_uint(), 15u);
}

TEST(Discovery, ChunkBoundaryPairsCountOnce) {
  // Enough samples to be counted in several chunks: bit 0 changes at every step.
  std::vector<Frame> frames;
  // 300'000 samples make 299'999 neighbouring pairs. A pair lost between two chunks would lower
  // the number of changes, and one counted by both would raise it.
  for (size_t k = 0; k < 300'000; ++k) frames.push_back(msg(k, {static_cast<uint8_t>(k % 2)}));
  const json::Value r = discover_signals(log_of(std::move(frames)), kMsg, 0, kAll).value();
  EXPECT_EQ(list(r, "bits")[0].find("changes")->as_uint(), 299'999u);
  EXPECT_EQ(list(r, "bits")[0].find("ones")->as_uint(), 150'000u);
  EXPECT_EQ(list(r, "bytes")[0].find("histogram")->as_array()[1].as_uint(), 150'000u);
}

TEST(Discovery, AnIntervalAndThinningChooseTheSamples) {
  const formats::Log log = counter_log(6'000);
  const json::Value all = discover_signals(log, kMsg, 0, kAll).value();
  EXPECT_EQ(all.find("count")->as_uint(), 6'000u);
  // The count is taken before thinning: every third of 6000 samples leaves 2000.
  EXPECT_EQ(all.find("sampled")->as_uint(), 2'000u);
  // 5000 samples: every third, 1667 of them.
  const json::Value part = discover_signals(log, kMsg, 1'000, 1'000 + 4'999 * 10'000).value();
  // Both ends of the interval belong to it: the last frame taken is k = 4'999, exactly at the
  // upper bound. An exclusive end would give 4'999 samples.
  EXPECT_EQ(part.find("count")->as_uint(), 5'000u);
  EXPECT_EQ(part.find("sampled")->as_uint(), 1'667u);
  EXPECT_EQ(list(part, "candidates")[0].find("samples")->as_uint(), 1'667u);
}

// A frame without data is still a valid sample, so three of them satisfy the minimum and the call
// succeeds with empty lists.
TEST(Discovery, EmptyPayloadsGiveNoBytesBitsOrCandidates) {
  const json::Value r =
      discover_signals(log_of({msg(1, {}), msg(2, {}), msg(3, {})}), kMsg, 0, kAll).value();
  EXPECT_EQ(r.find("count")->as_uint(), 3u);
  EXPECT_EQ(r.find("sampled")->as_uint(), 3u);
  EXPECT_TRUE(list(r, "bytes").empty());
  EXPECT_TRUE(list(r, "bits").empty());
  EXPECT_TRUE(list(r, "candidates").empty());
}

TEST(Discovery, AConstantPayloadHasStatisticsButNoCandidate) {
  const json::Value r =
      discover_signals(log_of({msg(1, {7, 7}), msg(2, {7, 7}), msg(3, {7, 7})}), kMsg, 0, kAll)
          .value();
  EXPECT_EQ(list(r, "bytes").size(), 2u);
  EXPECT_EQ(list(r, "bits").size(), 16u);
  EXPECT_EQ(list(r, "bits")[0].find("ones")->as_uint(), 3u);
  EXPECT_TRUE(list(r, "candidates").empty());
}

// ---- candidates ----

TEST(Discovery, ACounterScoresNearlyFullAndWiderLayoutsTie) {
  const json::Value r = discover_signals(counter_log(300), kMsg, 0, kAll).value();
  const auto& c = list(r, "candidates");
  ASSERT_EQ(c.size(), 100u);
  // Returns null for a name that is not in the list, so the result is asserted before use. The
  // pointer leads into r.
  auto find = [&](std::string_view name) -> const json::Value* {
    for (const json::Value& v : c)
      if (name_of(v) == name) return &v;
    return nullptr;
  };
  const json::Value* counter = find("Candidate_16_16_LEU");
  ASSERT_NE(counter, nullptr);
  const double score = counter->find("score")->as_number();
  EXPECT_GT(score, 99.5);
  EXPECT_EQ(score, c.front().find("score")->as_number());
  EXPECT_EQ(counter->find("activity")->as_number(), 1.0);
  EXPECT_EQ(counter->find("min")->as_number(), 0.0);
  EXPECT_EQ(counter->find("max")->as_number(), 299.0);
  EXPECT_EQ(counter->find("samples")->as_uint(), 300u);
  // Layouts that only add constant bits to the counter score the same.
  for (const char* wider : {"Candidate_16_24_LEU", "Candidate_16_32_LEU", "Candidate_8_24_LEU",
                            "Candidate_16_16_LES"}) {
    // The first two layouts add the constant bytes 0x00 and 0xFF above the counter, and 8_24 reads
    // 256 x counter + 0x0F. The signed layout gives the same values as the unsigned one, since a
    // counter up to 299 never sets its top bit.
    const json::Value* w = find(wider);
    ASSERT_NE(w, nullptr) << wider;
    EXPECT_EQ(w->find("score")->as_number(), score) << wider;
  }
  const json::Value& field = *counter->find("field");
  EXPECT_EQ(field.find("start")->as_uint(), 16u);
  EXPECT_EQ(field.find("bits")->as_uint(), 16u);
  EXPECT_TRUE(field.find("little")->as_bool());
  EXPECT_FALSE(field.find("signed")->as_bool());
  EXPECT_TRUE(field.find("tentative")->as_bool());
  EXPECT_EQ(field.find("factor")->as_number(), 1.0);
  EXPECT_TRUE(field.find("min")->is_null());
  EXPECT_TRUE(field.find("mux")->is_null());
  // The preview: every fourth of the 300 samples, 75 of them.
  const auto& preview = counter->find("preview")->as_array();
  ASSERT_EQ(preview.size(), 75u);
  // seq is the index of the frame in the log, so the second preview point is frame 4, at 41'000
  // us, with the value 4.
  EXPECT_EQ(preview[1].find("seq")->as_uint(), 4u);
  EXPECT_EQ(preview[1].find("us")->as_uint(), 1'000u + 4 * 10'000);
  EXPECT_EQ(preview[1].find("value")->as_number(), 4.0);
}

// The enumeration position of a candidate name: start bit, then length, LE before BE, U before S.
std::tuple<int, int, int, int> position(const std::string& name) {
  int start = 0, bits = 0;
  // %2c stores two characters without a terminator, which is fine as just order[0] and sign are
  // read. The tuple compares from left to right: Candidate_16_16_LEU is (16, 16, 0, 0) and comes
  // before Candidate_16_16_LES, (16, 16, 0, 1).
  char order[3] = {}, sign = 0;
  std::sscanf(name.c_str(), "Candidate_%d_%d_%2c%c", &start, &bits, order, &sign);
  return {start, bits, order[0] == 'L' ? 0 : 1, sign == 'U' ? 0 : 1};
}

// A 12-bit counter in bits 0-11 under a constant nibble: the 12-bit layout leads, at its own width.
TEST(Discovery, ATwelveBitCounterIsOfferedAtTwelveBits) {
  std::vector<Frame> frames;
  // k ends at 299 = 0x12B, so k >> 8 is at most 1 and leaves the upper nibble alone: byte 1 goes
  // from 0x50 to 0x51. An 8-bit layout at bit 0 would wrap at 256, and a 16-bit one would read
  // 0x5000 + k.
  for (uint16_t k = 0; k < 300; ++k)
    frames.push_back(msg(1'000 + k * 10'000, {static_cast<uint8_t>(k & 0xFF),
                                              static_cast<uint8_t>(0x50 | (k >> 8)), 0x11}));
  const json::Value r = discover_signals(log_of(std::move(frames)), kMsg, 0, kAll).value();
  const auto& c = list(r, "candidates");
  ASSERT_FALSE(c.empty());
  EXPECT_EQ(name_of(c.front()), "Candidate_0_12_LEU");
  const json::Value& field = *c.front().find("field");
  EXPECT_EQ(field.find("start")->as_uint(), 0u);
  EXPECT_EQ(field.find("bits")->as_uint(), 12u);
  EXPECT_TRUE(field.find("little")->as_bool());
  EXPECT_EQ(c.front().find("min")->as_number(), 0.0);
  EXPECT_EQ(c.front().find("max")->as_number(), 299.0);
}

TEST(Discovery, EqualScoresKeepTheEnumerationOrder) {
  const json::Value r = discover_signals(counter_log(300, 1'000), kMsg, 0, kAll).value();
  const auto& c = list(r, "candidates");
  ASSERT_FALSE(c.empty());
  for (size_t i = 1; i < c.size(); ++i) {
    const double a = c[i - 1].find("score")->as_number(), b = c[i].find("score")->as_number();
    ASSERT_GE(a, b) << i;
    // Scores are compared exactly, since ties are what is tested. Strictly less also rules out the
    // same layout listed twice in a row.
    if (a == b) {
      EXPECT_LT(position(name_of(c[i - 1])), position(name_of(c[i]))) << i;
    }
  }
}

TEST(Discovery, ShortPayloadsGiveNoSampleToLayoutsBeyondThem) {
  // Five 2-byte frames and two 1-byte frames: a layout reaching byte 1 samples only the longer.
  formats::Log log = log_of({msg(1, {1, 10}), msg(2, {2, 20}), msg(3, {3}), msg(4, {4, 40}),
                             msg(5, {5, 50}), msg(6, {6}), msg(7, {7, 70})});
  const json::Value r = discover_signals(log, kMsg, 0, kAll).value();
  EXPECT_EQ(list(r, "bytes").size(), 2u);
  size_t low = 0, high = 0;
  for (const json::Value& c : list(r, "candidates")) {
    const json::Value& f = *c.find("field");
    // Start plus length tells how far a layout reaches only when it is little-endian, so
    // big-endian candidates are left out.
    if (!f.find("little")->as_bool()) continue;
    // Start 4 with 8 bits ends at 12, beyond byte 0, and gets five samples; start 0 with 8 bits
    // ends at 8 and gets all seven.
    const bool reaches = f.find("start")->as_uint() + f.find("bits")->as_uint() > 8;
    EXPECT_EQ(c.find("samples")->as_uint(), reaches ? 5u : 7u) << name_of(c);
    ++(reaches ? high : low);
  }
  // Without these two checks the loop would also pass if no candidate of one kind had been
  // offered.
  EXPECT_GT(low, 0u);
  EXPECT_GT(high, 0u);
}

// The signal occupies byte 1, which a one-byte payload lacks, so the result is no value rather
// than a zero. The last argument comes back as seq, and us is taken from the frame.
TEST(Discovery, SampleSignalRefusesWhatThePayloadCannotHold) {
  Signal s;
  s.start = 8;
  s.bits = 8;
  s.little = true;
  EXPECT_FALSE(sample_signal(s, msg(5, {1}), 0).has_value());
  const auto v = sample_signal(s, msg(5, {1, 0x80}), 9);
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->seq, 9u);
  EXPECT_EQ(v->us, 5u);
  EXPECT_EQ(v->value, 128.0);
  s.signed_ = true;
  // The same byte read as signed is 128 - 256 = -128.
  EXPECT_EQ(sample_signal(s, msg(5, {1, 0x80}), 9).value().value, -128.0);
}

}  // namespace
}  // namespace kv::workspace
