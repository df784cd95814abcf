// The frame view: rebuilding only when needed, the three layouts, paging and focusing.
#include <gtest/gtest.h>

#include "analysis_helpers.h"
#include "workspace/view.h"

namespace kv::workspace {
namespace {

using namespace analysis_test;

// Fields other than view and query keep their defaults, so a test that needs masked sets it
// afterwards. Without a query the filter admits every frame; a query is a comma-separated list of
// hexadecimal IDs or ranges.
Filter layout(uint8_t view, std::string query = {}) {
  Filter f;
  f.view = view;
  f.query = std::move(query);
  return f;
}

// Reads the sequence numbers of a page in page order. The pointers from find are dereferenced
// unchecked, so the page must hold a rows array whose objects all carry an unsigned seq.
std::vector<uint64_t> rows_of(const json::Value& page) {
  std::vector<uint64_t> out;
  for (const auto& r : page.find("rows")->as_array()) out.push_back(r.find("seq")->as_uint());
  return out;
}

// Two messages interleaved: 0x100 every 10 ms with a counter, 0x200 every 20 ms constant.
formats::Log two_messages(size_t cycles) {
  // Two cycles give three frames: seq 0 and 1 at 0 and 1,000 µs, seq 2 at 10,000, then seq 3 and 4
  // at 20,000 and 21,000. Ten cycles therefore make 15 frames, and the expected positions below
  // rest on this pattern.
  std::vector<Frame> frames;
  for (size_t k = 0; k < cycles; ++k) {
    frames.push_back(data_frame(1, 0x100, k * 10'000, {static_cast<uint8_t>(k), 0}));
    // The offset of 1,000 µs puts each 0x200 frame strictly between two 0x100 frames, which keeps
    // the log in time order.
    if (k % 2 == 0) frames.push_back(data_frame(1, 0x200, k * 10'000 + 1'000, {0, 7, 0, 0}));
  }
  return log_of(std::move(frames));
}

TEST(View, UnchangedFilterAndCountRebuildNothing) {
  const formats::Log log = two_messages(10);
  const Db db;
  FrameView v;
  ASSERT_TRUE(update_view(v, log, db, layout(0, "100"), UINT64_MAX));
  EXPECT_EQ(v.rows.size(), 10u);
  v.hits = 12345;  // would be recomputed by a rebuild
  ASSERT_TRUE(update_view(v, log, db, layout(0, "100"), UINT64_MAX));
  EXPECT_EQ(v.hits, 12345u);
  // The stored filter is what the next call compares with its argument; with none stored, even an
  // equal filter leads to a rebuild.
  v.filter.reset();  // what a mask change does
  ASSERT_TRUE(update_view(v, log, db, layout(0, "100"), UINT64_MAX));
  EXPECT_EQ(v.hits, 10u);
}

TEST(View, GrowingLogExtendsLayoutZeroOnlyWithNewFrames) {
  formats::Log log = two_messages(100);
  const Db db;
  FrameView v;
  const Filter f = layout(0, "100,200");
  ASSERT_TRUE(update_view(v, log, db, f, UINT64_MAX));
  const size_t before = v.rows.size();
  // 100 frames of 0x100 and 50 of 0x200.
  ASSERT_EQ(before, 150u);
  v.rows[0] = 999'999;  // untouched unless the old frames are examined again
  for (size_t k = 100; k < 300; ++k)
    formats::push_frame(log, data_frame(1, 0x100, k * 10'000, {1}));
  ASSERT_TRUE(update_view(v, log, db, f, UINT64_MAX));
  EXPECT_EQ(v.rows.size(), before + 200);
  EXPECT_EQ(v.rows[0], 999'999u);
  // The hits continue from the first pass: 150 + 200.
  EXPECT_EQ(v.hits, 350u);
  // The check starts at the second row because the first still holds the planted 999,999, which is
  // larger than any real row.
  EXPECT_TRUE(std::is_sorted(v.rows.begin() + 1, v.rows.end()));
  // The same growth under layout 1 rebuilds every statistic.
  FrameView w;
  // The limit of 250 leaves the last 100 of the log's 350 frames for the second update. The 300
  // expected for 0x100 are 100 frames from two_messages plus the 200 pushed, so the count must
  // cover the frames of both updates.
  ASSERT_TRUE(update_view(w, log, db, layout(1), 250));
  w.stats.begin()->second.count = 0;
  ASSERT_TRUE(update_view(w, log, db, layout(1), UINT64_MAX));
  EXPECT_EQ(w.stats.at(Key{1, 0x100, false}).count, 300u);
  // A smaller limit rebuilds from the start.
  ASSERT_TRUE(update_view(v, log, db, f, 10));
  // The limit counts frames of the log, and the query matches both messages, so the first 10
  // frames give 10 rows.
  EXPECT_EQ(v.rows.size(), 10u);
  EXPECT_EQ(v.rows[0], 0u);
}

TEST(View, EmptyFilterIsEveryFrameWhateverMaskedSays) {
  const formats::Log log = two_messages(10);
  FrameView v;
  Filter f;
  f.masked = true;
  ASSERT_TRUE(update_view(v, log, Db{}, f, UINT64_MAX));
  EXPECT_EQ(v.rows.size(), 15u);
  EXPECT_EQ(v.hits, 15u);
  EXPECT_EQ(v.rows.back(), 14u);
}

// One bad part rejects the whole query, even after a valid "200". The stored filter must stay the
// one the rows were built with; if the rejected one were stored, a repeat of it would look
// unchanged and the old rows would pass for its result.
TEST(View, FilterErrorKeepsTheRows) {
  const formats::Log log = two_messages(10);
  FrameView v;
  ASSERT_TRUE(update_view(v, log, Db{}, layout(0, "200"), UINT64_MAX));
  auto r = update_view(v, log, Db{}, layout(0, "200,zz"), UINT64_MAX);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().joined(), "请用逗号分隔十六进制 ID 或范围");
  EXPECT_EQ(v.rows.size(), 5u);
  EXPECT_EQ(v.filter->query, "200");
}

TEST(View, IdLayoutPeriodsAndCounts) {
  std::vector<Frame> frames = {
      data_frame(1, 0x100, 0, {1}),      data_frame(1, 0x100, 10'000, {1}),
      data_frame(1, 0x100, 30'000, {1}), data_frame(1, 0x300, 5'000, {1}),
      data_frame(1, 0x100, 33'000, {1}),
  };
  // Seq 3 of 0x300 is earlier in time than seq 2, so the log as a whole runs backwards there,
  // while the times within each message still rise.
  const formats::Log log = log_of(frames);
  FrameView v;
  ASSERT_TRUE(update_view(v, log, Db{}, layout(1), UINT64_MAX));
  EXPECT_EQ(v.rows, (std::vector<uint64_t>{4, 3}));  // key order, last matching frame
  // The arguments after the database are the first row, the page size, an optional frame to focus
  // and an optional time in µs.
  const json::Value page = mask_rows(v, log, Db{}, 0, 160, std::nullopt, std::nullopt);
  const auto& rows = page.find("rows")->as_array();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(*rows[0].find("count"), json::Value(4u));
  // The gaps of 0x100 are 10, 20 and 3 ms. The period is their mean, 33 ms over 3 gaps, or 11 ms;
  // the jitter is the longest less the shortest, 20 - 3 = 17 ms. A single frame has no gap, so the
  // other row carries neither field.
  EXPECT_EQ(*rows[0].find("period"), json::Value(33'000.0 / 3 / 1000));
  EXPECT_EQ(*rows[0].find("jitter"), json::Value(17.0));
  EXPECT_EQ(rows[0].find("interval"), nullptr);
  EXPECT_EQ(*rows[1].find("count"), json::Value(1u));
  EXPECT_EQ(rows[1].find("period"), nullptr);
  EXPECT_EQ(rows[1].find("jitter"), nullptr);
  // Focus and time in layout 1: the row of the focused frame's message; the nearest frame time.
  const json::Value f = mask_rows(v, log, Db{}, 0, 160, 3, std::nullopt);
  EXPECT_EQ(*f.find("pos"), json::Value(1u));
  EXPECT_EQ(*f.find("seq"), json::Value(3u));
  // The distances are 13,000 µs to row 0 and 15,000 µs to row 1. Taking the last row at or before
  // the time would give row 1 instead.
  const json::Value t = mask_rows(v, log, Db{}, 0, 160, std::nullopt, 20'000);
  EXPECT_EQ(*t.find("pos"), json::Value(0u));  // 33,000 is nearer than 5,000
}

TEST(View, ChangeLayoutChainsAndDiffs) {
  std::vector<Frame> frames = {
      data_frame(1, 0x100, 0, {1, 2}),           // 0 first valid frame: never a row
      data_frame(1, 0x100, 10'000, {1, 3}),      // 1 change
      data_frame(1, 0x100, 20'000, {1, 3}),      // 2 same
      error_frame(1, 25'000),                    // 3 another key: no effect on 0x100
      data_frame(1, 0x100, 30'000, {1, 3, 9}),   // 4 longer: change
      data_frame(1, 0x100, 100'000, {5, 3, 9}),  // 5 a range mark lies between: hidden
      data_frame(1, 0x100, 110'000, {6, 3, 9}),  // 6 change
  };
  // This gives the error frame the key of the message; under a key of its own it would not touch
  // the chain of 0x100.
  frames[3].key = {1, 0x100, false};  // an error frame of the message ends the chain
  // The insertion moves the later frames up by one: those labelled 4, 5 and 6 above become rows 5,
  // 6 and 7.
  frames.insert(frames.begin() + 4,
                data_frame(1, 0x100, 26'000, {1, 9}));  // 4 after the error: chain start
  const formats::Log log = log_of(frames, {range_mark(50'000, 60'000)});
  FrameView v;
  ASSERT_TRUE(update_view(v, log, Db{}, layout(2), UINT64_MAX));
  // Row 6 is hidden by the range mark between 30,000 and 100,000 µs, yet it is the frame that row
  // 7 is compared with.
  EXPECT_EQ(v.rows, (std::vector<uint64_t>{1, 5, 7}));
  // Hits count every frame the filter admits, including the error frame and those that do not
  // become rows.
  EXPECT_EQ(v.hits, 8u);
  const json::Value page = mask_rows(v, log, Db{}, 0, 160, std::nullopt, std::nullopt);
  const auto& rows = page.find("rows")->as_array();
  // The differences are the XOR of each byte with the previous payload: 1^1 = 0 and 2^3 = 1.
  EXPECT_EQ(*rows[0].find("diff"), json::Value(json::Array{json::Value(0u), json::Value(1u)}));
  EXPECT_EQ(*rows[0].find("previous"), json::Value(0u));
  // Against {1, 9} the payload {1, 3, 9} gives 0, 9^3 = 10, and 9 for the byte the shorter frame
  // lacks, which counts as zero there.
  EXPECT_EQ(*rows[1].find("diff"),
            json::Value(json::Array{json::Value(0u), json::Value(10u), json::Value(9u)}));
  EXPECT_EQ(*rows[1].find("previous"), json::Value(4u));
  // An error frame between two different payloads restarts the chain.
  EXPECT_EQ(std::count(v.rows.begin(), v.rows.end(), 4u), 0);

  // Masked differences: a mask on the changing bits of byte 0 hides the last change.
  v.effective[Key{1, 0x100, false}][0] = 0x03;
  // Bits set in the mask are ignored: 5^6 = 3 lies wholly within 0x03, so row 7 goes. Row 1
  // differs in byte 1, outside the mask, and stays. The mask was written without resetting the
  // filter, so here the changed masked flag brings the rebuild.
  Filter masked = layout(2);
  masked.masked = true;
  ASSERT_TRUE(update_view(v, log, Db{}, masked, UINT64_MAX));
  EXPECT_EQ(v.rows, (std::vector<uint64_t>{1, 5}));
  EXPECT_EQ(*mask_rows(v, log, Db{}, 0, 1, std::nullopt, std::nullopt).find("hasMasks"),
            json::Value(true));
}

TEST(View, PagingAndFocus) {
  const formats::Log log = two_messages(1000);  // 1500 frames
  FrameView v;
  ASSERT_TRUE(update_view(v, log, Db{}, layout(0), UINT64_MAX));
  json::Value p = mask_rows(v, log, Db{}, 0, 1000, std::nullopt, std::nullopt);
  // A page is capped at 400 rows, whatever size is asked for.
  EXPECT_EQ(p.find("rows")->as_array().size(), 400u);
  EXPECT_EQ(*p.find("count"), json::Value(1500u));
  EXPECT_TRUE(p.find("pos")->is_null());
  p = mask_rows(v, log, Db{}, 2000, 160, std::nullopt, std::nullopt);
  EXPECT_TRUE(p.find("rows")->as_array().empty());
  // A start past the end is returned as given, not pulled back to the last page.
  EXPECT_EQ(*p.find("start"), json::Value(2000u));
  // Focus centres the page on the row; a time picks the last row at or before it.
  p = mask_rows(v, log, Db{}, 0, 160, 700, std::nullopt);
  EXPECT_EQ(*p.find("pos"), json::Value(700u));
  // Half a page before the row: 700 - 160 / 2 = 620.
  EXPECT_EQ(*p.find("start"), json::Value(620u));
  EXPECT_EQ(rows_of(p).front(), 620u);
  p = mask_rows(v, log, Db{}, 0, 160, std::nullopt, 20'500);  // frames at 20,000 and 21,000
  EXPECT_EQ(*p.find("seq"), json::Value(3u));
  // Row 3 less half a page would be negative, so the start stops at 0.
  EXPECT_EQ(*p.find("start"), json::Value(0u));
  p = mask_rows(v, log, Db{}, 0, 160, std::nullopt, 0);
  EXPECT_EQ(*p.find("pos"), json::Value(0u));
  // A focus that is not among the rows.
  ASSERT_TRUE(update_view(v, log, Db{}, layout(0, "200"), UINT64_MAX));
  // Frame 0 belongs to 0x100 and is filtered out. The requested start of 37 is dropped as well,
  // and the page begins at 0.
  p = mask_rows(v, log, Db{}, 37, 160, 0, std::nullopt);
  EXPECT_EQ(*p.find("start"), json::Value(0u));
  EXPECT_TRUE(p.find("pos")->is_null());
  EXPECT_TRUE(p.find("seq")->is_null());
  p = mask_rows(v, log, Db{}, 0, 160, 99'999, std::nullopt);  // beyond the log
  EXPECT_TRUE(p.find("pos")->is_null());
}

TEST(View, TimeOnAnOutOfOrderLogTakesTheNearestRow) {
  const formats::Log log =
      log_of({data_frame(1, 1, 50, {1}), data_frame(1, 1, 10, {1}), data_frame(1, 1, 31, {1})});
  // Confirms that the log takes the out-of-order path, where the rows are not sorted by time.
  ASSERT_TRUE(log.out_of_order);
  FrameView v;
  ASSERT_TRUE(update_view(v, log, Db{}, layout(0), UINT64_MAX));
  // The distances from 35 to 50, 10 and 31 are 15, 25 and 4, so seq 2 wins.
  EXPECT_EQ(*mask_rows(v, log, Db{}, 0, 10, std::nullopt, 35).find("seq"), json::Value(2u));
}

TEST(View, RowObject) {
  std::vector<Frame> frames = {data_frame(1, 0x100, 1'000, {1, 2, 3}),
                               data_frame(1, 0x100, 3'500, {1, 2, 3}),
                               data_frame(1, 0x100, 2'000, {})};
  frames[1].dir = Dir::Tx;
  frames[2].set_original(std::nullopt);
  frames[2].set_remote(4);
  frames[2].data.clear();
  Frame odd = data_frame(1, 0x100, 4'000, {1, 2, 3, 4, 5, 6, 7, 8, 9});  // 9 bytes: no DLC
  frames.push_back(odd);
  const formats::Log log = log_of(frames);
  const Db db = small_db();
  FrameView v;
  // The view has never been updated: a single row needs only the log and the database.
  const json::Value r1 = frame_row(v, log, db, 1);
  json::Object want;
  want["seq"] = json::Value(1u);
  want["us"] = json::Value(3'500u);
  want["key"] = json::Value(json::Object{
      {"channel", json::Value(1u)}, {"extended", json::Value(false)}, {"id", json::Value(256u)}});
  want["dir"] = json::Value("Tx");
  want["fd"] = json::Value(false);
  want["error"] = json::Value(false);
  want["remote"] = json::Value();
  want["dlc"] = json::Value(3u);
  want["data"] = json::Value("01 02 03");
  want["timed"] = json::Value(true);
  want["name"] = json::Value("Engine");
  // Milliseconds since the preceding frame of the message: (3,500 - 1,000) / 1,000.
  want["interval"] = json::Value(2.5);
  // The whole object is compared, so an extra field fails the test just as a missing one does.
  EXPECT_EQ(r1, json::Value(want));
  const json::Value r2 = frame_row(v, log, db, 2);
  EXPECT_EQ(*r2.find("remote"), json::Value(4u));
  // The frame has no data, so its DLC comes from the remote length of 4.
  EXPECT_EQ(*r2.find("dlc"), json::Value(4u));
  EXPECT_EQ(*r2.find("timed"), json::Value(false));
  EXPECT_EQ(r2.find("interval"), nullptr);  // untimed
  EXPECT_TRUE(frame_row(v, log, db, 3).find("dlc")->is_null());
  EXPECT_EQ(frame_row(v, log, db, 3).find("interval"), nullptr);  // the frame before is untimed
  EXPECT_EQ(frame_row(v, log, db, 0).find("interval"), nullptr);
  // An older frame after a newer one gives a negative interval.
  const formats::Log back = log_of({data_frame(1, 1, 5'000, {}), data_frame(1, 1, 4'000, {})});
  EXPECT_EQ(*frame_row(v, back, Db{}, 1).find("interval"), json::Value(-1.0));
}

TEST(View, RangeMarks) {
  const std::vector<Mark> marks = {range_mark(100, 200), range_mark(1'000, -1),
                                   range_mark(500, 500)};
  RangeMarks r(marks);
  EXPECT_TRUE(r.between(150, 160));
  // The ends are inclusive: the interval only touches the mark at 100.
  EXPECT_TRUE(r.between(0, 100));
  EXPECT_TRUE(r.between(300, 200));  // either order
  EXPECT_FALSE(r.between(201, 499));
  // A range that starts and ends at 500 still counts, unlike the mark with a negative end.
  EXPECT_TRUE(r.between(400, 600));
  EXPECT_FALSE(r.between(900, 2'000));  // a point mark never counts
}

}  // namespace
}  // namespace kv::workspace

namespace kv::workspace {
namespace {

using namespace analysis_test;

// A large log walked by several threads gives what the messages give one by one.
TEST(View, ParallelRebuildEqualsPerMessageRebuilds) {
  std::vector<Frame> frames;
  // The fixed seed makes every run build the same log; the unsigned arithmetic wraps by
  // definition.
  uint32_t state = 12345;
  for (uint64_t i = 0; i < 240'000; ++i) {
    state = state * 1103515245u + 12345u;
    const uint32_t id = 0x100 + (state >> 16) % 24;
    // With only three payload values, neighbouring frames of a message sometimes repeat and
    // sometimes differ, so the change layout has both cases to tell apart.
    Frame f = data_frame(1, id, i * 100, {static_cast<uint8_t>((state >> 8) % 3), 1});
    // Scattered error frames break the chains, and the range mark below falls inside the 24 s that
    // the log spans.
    if ((state >> 4) % 97 == 0) f.error = true;
    frames.push_back(std::move(f));
  }
  const formats::Log log = log_of(std::move(frames), {range_mark(5'000'000, 6'000'000)});
  for (uint8_t layout : {0, 1, 2}) {
    FrameView all;
    Filter f;
    f.view = layout;
    // Covers exactly the 24 generated IDs, 0x100 to 0x117, which the inner loop then queries one
    // by one.
    f.query = "100-117";
    ASSERT_TRUE(update_view(all, log, Db{}, f, UINT64_MAX));
    std::vector<uint64_t> rows;
    uint64_t hits = 0;
    for (uint32_t id = 0x100; id <= 0x117; ++id) {
      FrameView one;
      Filter g = f;
      char q[16];
      std::snprintf(q, sizeof q, "%X", id);
      g.query = q;
      ASSERT_TRUE(update_view(one, log, Db{}, g, UINT64_MAX));
      rows.insert(rows.end(), one.rows.begin(), one.rows.end());
      hits += one.hits;
      for (const auto& [key, ps] : one.stats) EXPECT_EQ(all.stats.at(key), ps);
      if (layout == 2) {
        // The previous frames are indexed by sequence number, so the same index is valid in both
        // views.
        for (uint64_t r : one.rows) EXPECT_EQ(all.previous[r], one.previous[r]);
      }
    }
    // Layouts 0 and 2 list rows in log order, so the joined lists must be sorted first. Layout 1
    // is in key order, which the ascending ID loop already produces.
    if (layout != 1) std::sort(rows.begin(), rows.end());
    EXPECT_EQ(all.rows, rows) << int{layout};
    EXPECT_EQ(all.hits, hits);
    // Without this, two empty results would pass as equal.
    EXPECT_FALSE(all.rows.empty());
  }
}

}  // namespace
}  // namespace kv::workspace
