#include "workspace/masks.h"

#include <gtest/gtest.h>

#include "json/reader.h"
#include "json/writer.h"
#include "workspace/project_helpers.h"

namespace kv::workspace {
namespace {

using namespace test;

const Key k10{1, 0x10, false};
const Key k20{1, 0x20, false};

std::vector<uint64_t> bits(std::initializer_list<uint64_t> b) { return b; }

Filter on_channel(uint16_t c) {
  Filter f;
  f.channel = c;
  return f;
}

// Counter byte 0 of 0x10 runs 0..3 every 10 ms up to 40 ms (steady); from 50 ms on it also sets
// bit 2 of byte 0 on and off and byte 1 changes once.
formats::Log counter_log() {
  std::vector<Frame> fs;
  for (uint8_t i = 0; i < 4; ++i) fs.push_back(frame(1, 0x10, 10'000 * (i + 1), {i, 0}));
  fs.push_back(frame(1, 0x10, 50'000, {0, 0}));
  fs.push_back(frame(1, 0x10, 60'000, {5, 0}));     // bits 0 and 2
  fs.push_back(frame(1, 0x10, 70'000, {1, 0x80}));  // bits 0, 2 and 15
  fs.push_back(frame(1, 0x10, 80'000, {1, 0x80}));
  return log_of(std::move(fs));
}

std::string rows_of(const Result<json::Value>& r) {
  if (!r) return "error: " + r.error().joined();
  return json::to_compact(*r);
}

TEST(Masks, AddingBitsSetsBothSetsOrNothing) {
  FrameView v;
  v.filter = Filter{};
  ASSERT_TRUE(add_mask_bits(v, k10, bits({12})));
  EXPECT_FALSE(v.filter);  // the next page rebuilds
  Mask expected{};
  expected[1] = 0x10;
  EXPECT_EQ(v.manual.at(k10), expected);
  EXPECT_EQ(v.effective.at(k10), expected);
  ASSERT_TRUE(add_mask_bits(v, k20, bits({0, 511})));
  EXPECT_EQ(v.manual.at(k20)[0], 0x01);
  EXPECT_EQ(v.manual.at(k20)[63], 0x80);

  const FrameView before = v;
  EXPECT_THAT(add_mask_bits(v, k10, bits({3, 512})), FailsWith("位越界"));
  EXPECT_THAT(add_mask_bits(v, Key{0, 1, false}, bits({1})), FailsWith("通道应在 1–256 之间"));
  EXPECT_THAT(add_mask_bits(v, Key{257, 1, false}, bits({1})), FailsWith("通道应在 1–256 之间"));
  EXPECT_THAT(add_mask_bits(v, Key{1, 0x800, false}, bits({1})),
              FailsWith("CAN ID 0x800 超出范围"));
  EXPECT_TRUE(add_mask_bits(v, Key{1, 0x800, true}, bits({})));
  v.effective.erase(Key{1, 0x800, true});
  v.manual.erase(Key{1, 0x800, true});
  EXPECT_EQ(v.manual, before.manual);
  EXPECT_EQ(v.effective, before.effective);

  v.baseline = ChannelSpan{1, 2, 3};
  reset_masks(v);
  EXPECT_TRUE(v.manual.empty());
  EXPECT_TRUE(v.effective.empty());
  EXPECT_FALSE(v.baseline);
}

TEST(Masks, BaselineMasksSteadyBitsAndCompareListsTheRest) {
  const formats::Log log = counter_log();
  FrameView v;
  ASSERT_TRUE(add_mask_bits(v, k20, bits({7})));
  EXPECT_EQ(rows_of(bit_changes(v, log, Db{}, 0, 40'000, Filter{}, UINT64_MAX, BitMode::Learn)),
            "[]");
  ASSERT_TRUE(v.baseline);
  EXPECT_EQ(*v.baseline, (ChannelSpan{0, 0, 40'000}));
  EXPECT_EQ(v.effective.at(k10)[0], 0x03);  // bits 0 and 1 toggled while steady
  EXPECT_EQ(v.effective.at(k20)[0], 0x80);  // learning starts from the manual masks
  EXPECT_EQ(v.manual.count(k10), 0u);

  EXPECT_EQ(
      rows_of(bit_changes(v, log, Db{}, 40'000, 80'000, Filter{}, UINT64_MAX, BitMode::Compare)),
      R"([{"bit":2,"count":2,"key":{"channel":1,"extended":false,"id":16},"seq":5,"us":60000},)"
      R"({"bit":15,"count":1,"key":{"channel":1,"extended":false,"id":16},"seq":6,"us":70000}])");
  // The frame limit: frames from index 6 on are not looked at.
  EXPECT_EQ(
      rows_of(bit_changes(v, log, Db{}, 40'000, 80'000, Filter{}, 6, BitMode::Compare)),
      R"([{"bit":2,"count":1,"key":{"channel":1,"extended":false,"id":16},"seq":5,"us":60000}])");
  // A second baseline replaces the first, again from the manual masks.
  ASSERT_TRUE(bit_changes(v, log, Db{}, 60'000, 80'000, Filter{}, UINT64_MAX, BitMode::Learn));
  EXPECT_EQ(v.effective.at(k10)[0], 0x04);
  EXPECT_EQ(v.effective.at(k10)[1], 0x80);
}

TEST(Masks, CheckOrderAndRefusalsLeaveTheStateAlone) {
  const formats::Log log = counter_log();
  FrameView v;
  EXPECT_EQ(rows_of(bit_changes(v, log, Db{}, 5, 5, Filter{}, UINT64_MAX, BitMode::Learn)),
            "error: 请在曲线上右键设置不同的 B 游标");
  Filter bad;
  bad.query = "1,x";
  EXPECT_EQ(rows_of(bit_changes(v, log, Db{}, 0, 9, bad, UINT64_MAX, BitMode::Compare)),
            "error: 请用逗号分隔十六进制 ID 或范围");
  EXPECT_EQ(rows_of(bit_changes(v, log, Db{}, 0, 90'000, Filter{}, UINT64_MAX, BitMode::Compare)),
            "error: 请先在稳态区间建立基线");
  // One frame per message in the interval.
  EXPECT_EQ(
      rows_of(bit_changes(v, log, Db{}, 15'000, 25'000, Filter{}, UINT64_MAX, BitMode::Learn)),
      "error: 区间内没有同一报文的连续有效帧");
  EXPECT_FALSE(v.baseline);
  EXPECT_TRUE(v.effective.empty());

  ASSERT_TRUE(bit_changes(v, log, Db{}, 0, 40'000, on_channel(1), UINT64_MAX, BitMode::Learn));
  EXPECT_EQ(
      rows_of(bit_changes(v, log, Db{}, 0, 90'000, on_channel(2), UINT64_MAX, BitMode::Compare)),
      "error: 请选择建立基线的通道，或重新建立基线");
  EXPECT_EQ(rows_of(bit_changes(v, log, Db{}, 0, 90'000, Filter{}, UINT64_MAX, BitMode::Compare)),
            "error: 请选择建立基线的通道，或重新建立基线");
  EXPECT_TRUE(bit_changes(v, log, Db{}, 0, 90'000, on_channel(1), UINT64_MAX, BitMode::Compare));
  // A baseline over every channel accepts any filter channel.
  ASSERT_TRUE(bit_changes(v, log, Db{}, 0, 40'000, Filter{}, UINT64_MAX, BitMode::Learn));
  // (channel 2 has no frames: the check passes and the scan finds no pair)
  EXPECT_EQ(
      rows_of(bit_changes(v, log, Db{}, 0, 90'000, on_channel(2), UINT64_MAX, BitMode::Compare)),
      "error: 区间内没有同一报文的连续有效帧");
}

TEST(Masks, ChainsBreakOnInvalidFramesAndMarkedRanges) {
  FrameView v;
  v.baseline = ChannelSpan{0, 0, 1};
  auto compare = [&](const formats::Log& log, const Filter& f = Filter{}) {
    return rows_of(bit_changes(v, log, Db{}, 0, 1'000'000, f, UINT64_MAX, BitMode::Compare));
  };
  Frame error = frame(1, 0x10, 20, {});
  error.error = true;
  Frame untimed = frame(1, 0x10, 20, {9});
  untimed.set_original(std::nullopt);
  const std::string none = "error: 区间内没有同一报文的连续有效帧";
  EXPECT_EQ(compare(log_of({frame(1, 0x10, 10, {0}), error, frame(1, 0x10, 30, {1})})), none);
  EXPECT_EQ(compare(log_of({frame(1, 0x10, 10, {0}), untimed, frame(1, 0x10, 30, {1})})), none);
  // A frame outside [from, to] also ends the chain.
  EXPECT_EQ(
      rows_of(bit_changes(
          v, log_of({frame(1, 0x10, 10, {0}), frame(1, 0x10, 20, {1}), frame(1, 0x10, 30, {0})}),
          Db{}, 15, 1'000, Filter{}, UINT64_MAX, BitMode::Compare)),
      R"([{"bit":0,"count":1,"key":{"channel":1,"extended":false,"id":16},"seq":2,"us":30}])");
  // A frame the filter rejects does not: the frames on both sides are compared.
  Frame tx = frame(1, 0x10, 20, {7});
  tx.dir = Dir::Tx;
  Filter rx;
  rx.dir = "Rx";
  EXPECT_EQ(
      compare(log_of({frame(1, 0x10, 10, {0}), tx, frame(1, 0x10, 30, {1})}), rx),
      R"([{"bit":0,"count":1,"key":{"channel":1,"extended":false,"id":16},"seq":2,"us":30}])");
  // A range mark between two frames hides their change; a point mark does not.
  formats::Log marked = log_of({frame(1, 0x10, 10, {0}), frame(1, 0x10, 30, {1})});
  marked.events = {Mark{15, 25, std::nullopt, std::nullopt, "gap"}};
  EXPECT_EQ(compare(marked), none);
  marked.events = {Mark{15, -1, std::nullopt, std::nullopt, "point"}};
  EXPECT_NE(compare(marked), none);
  // A frame older than its predecessor starts a new chain.
  EXPECT_EQ(compare(log_of({frame(1, 0x10, 30, {0}), frame(1, 0x10, 10, {1})})), none);
}

TEST(Masks, LengthChangesAreRowsAndBitsComparedOverTheCommonLength) {
  FrameView v;
  v.baseline = ChannelSpan{0, 0, 1};
  formats::Log log = log_of(
      {frame(1, 0x10, 10, {0, 0, 0, 0, 0, 0, 0, 0xFF}), frame(1, 0x10, 20, {0, 0, 0, 0, 0, 1}),
       frame(1, 0x10, 30, {0, 0, 0, 0, 0, 1, 0, 0}), frame(1, 0x10, 40, {0, 0, 0, 0, 0, 1})});
  EXPECT_EQ(
      rows_of(bit_changes(v, log, Db{}, 0, 100, Filter{}, UINT64_MAX, BitMode::Compare)),
      R"([{"count":1,"key":{"channel":1,"extended":false,"id":16},"length":"6 → 8 B","seq":2,"us":30},)"
      R"({"count":2,"key":{"channel":1,"extended":false,"id":16},"length":"8 → 6 B","seq":1,"us":20},)"
      R"({"bit":40,"count":1,"key":{"channel":1,"extended":false,"id":16},"seq":1,"us":20}])");
}

TEST(Masks, StoredFormRoundTripsAndRelearns) {
  const formats::Log log = counter_log();
  FrameView v;
  ASSERT_TRUE(add_mask_bits(v, k20, bits({9})));
  ASSERT_TRUE(bit_changes(v, log, Db{}, 0, 40'000, on_channel(1), UINT64_MAX, BitMode::Learn));
  const json::Value stored = masks_json(v);
  EXPECT_EQ(json::to_compact(*stored.find("baseline")), "[1,0,40000]");

  FrameView back;
  back.filter = Filter{};
  ASSERT_TRUE(restore_masks(back, log, stored));
  EXPECT_FALSE(back.filter);
  EXPECT_EQ(back.manual, v.manual);
  EXPECT_EQ(back.effective, v.effective);
  EXPECT_EQ(back.baseline, v.baseline);

  // Without "effective" the same set is learned again from the log.
  json::Value without = stored;
  without.as_object().erase("effective");
  FrameView relearned;
  ASSERT_TRUE(restore_masks(relearned, log, without));
  EXPECT_EQ(relearned.effective, v.effective);
  EXPECT_EQ(relearned.baseline, v.baseline);
  // ... and fails when the span holds no two consecutive valid frames.
  without["baseline"] = json::Array{json::Value(1u), json::Value(15'000u), json::Value(25'000u)};
  FrameView failed;
  EXPECT_THAT(restore_masks(failed, log, without), FailsWith("区间内没有同一报文的连续有效帧"));

  FrameView untouched;
  ASSERT_TRUE(restore_masks(untouched, log, json::Value(nullptr)));
  EXPECT_TRUE(untouched.manual.empty());
  // No baseline key: the manual pairs only.
  json::Value manual_only = json::Object{{"manual", *stored.find("manual")}};
  FrameView m;
  ASSERT_TRUE(restore_masks(m, log, manual_only));
  EXPECT_EQ(m.effective, v.manual);
  EXPECT_FALSE(m.baseline);
}

TEST(Masks, RestoreIsStrict) {
  const formats::Log log = counter_log();
  auto pair = [](uint64_t channel, uint64_t id, size_t n) {
    json::Array bytes(n, json::Value(0u));
    return json::Value(
        json::Array{json::Object{{"channel", json::Value(channel)}, {"id", json::Value(id)}},
                    json::Value(std::move(bytes))});
  };
  struct Case {
    json::Value stored;
    std::string error;
  } cases[] = {
      {json::Object{}, "invalid type: null, expected a sequence"},
      {json::Object{{"manual", json::Value("x")}},
       "invalid type: string \"x\", expected a sequence"},
      {json::Object{{"manual", json::Array{pair(0, 1, 64)}}}, "通道应在 1–256 之间"},
      {json::Object{{"manual", json::Array{pair(1, 0x800, 64)}}}, "CAN ID 0x800 超出范围"},
      {json::Object{{"manual", json::Array{pair(1, 1, 63)}}}, "工程屏蔽位长度非法"},
      {json::Object{{"manual", json::Array{}}, {"baseline", json::Value("x")}}, ""},
      {json::Object{{"manual", json::Array{}},
                    {"baseline", json::Array{json::Value(1u), json::Value(0u), json::Value(9u)}},
                    {"effective", json::Array{pair(1, 1, 65)}}},
       "基线长度非法"},
      {json::Object{{"manual", json::Array{}},
                    {"baseline", json::Array{json::Value(1u), json::Value(0u), json::Value(9u)}},
                    {"effective", json::Array{pair(300, 1, 64)}}},
       "通道应在 1–256 之间"},
  };
  for (const Case& c : cases) {
    FrameView v;
    auto r = restore_masks(v, log, c.stored);
    ASSERT_FALSE(r) << json::to_compact(c.stored);
    if (!c.error.empty()) {
      EXPECT_EQ(r.error().joined(), c.error) << json::to_compact(c.stored);
    }
  }
}

}  // namespace
}  // namespace kv::workspace
