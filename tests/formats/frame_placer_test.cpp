#include "formats/frame_placer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "helpers.h"
#include "support/case_name.h"

namespace kv::formats {
namespace {

using test::frame;

// One slice's part: its frames' times (each on its own id) and how many marks it brings.
struct PartShape {
  std::vector<uint64_t> times;
  size_t marks = 0;
};

struct PlaceCase {
  std::string what;
  std::vector<PartShape> parts;
  size_t reserve;  // room reserved before the first part
};

Log part_of(const PartShape& shape, size_t n) {
  Log part;
  for (uint64_t t : shape.times)
    push_frame_unindexed(part, frame(1, static_cast<uint32_t>(n++), t));
  for (size_t m = 0; m < shape.marks; ++m) part.events.push_back(new_mark("m", shape.times.size()));
  return part;
}

class Placing : public ::testing::TestWithParam<PlaceCase> {};

// Whoever places the frames, and however often the list must grow, the log ends as moving each
// part in with push_log_unindexed leaves it, and every part goes back to the spares emptied.
TEST_P(Placing, GivesWhatMovingThePartsInGives) {
  const PlaceCase& c = GetParam();
  for (bool helper : {false, true}) {
    Log expected, log;
    expected.frames.reserve(c.reserve);
    log.frames.reserve(c.reserve);
    Spares<Log> spares;
    {
      FramePlacer placer(log, spares);
      std::atomic<bool> stop{false};
      std::jthread other;
      if (helper)
        other = std::jthread([&] {
          while (!stop.load()) placer.help();
        });
      size_t n = 0;
      for (const PartShape& shape : c.parts) {
        Log a = part_of(shape, n), b = part_of(shape, n);
        n += shape.times.size();
        push_log_unindexed(expected, a);
        placer.add(std::move(b));
        // What is shown as placed is always a true beginning of the log.
        std::span<const Frame> placed = placer.placed();
        ASSERT_LE(placed.size(), expected.frames.size());
        for (size_t i = 0; i < placed.size(); ++i) ASSERT_EQ(placed[i], expected.frames[i]) << i;
      }
      placer.finish();
      stop = true;
    }
    EXPECT_EQ(log, expected) << (helper ? "with a helper" : "alone");
    for (size_t i = 0; i < c.parts.size(); ++i) {
      Log spare = spares.take();
      EXPECT_TRUE(spare.frames.empty() && spare.events.empty() && spare.index.empty());
      EXPECT_EQ(spare.latest_us, 0u);
      EXPECT_FALSE(spare.out_of_order);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Parts, Placing,
    ::testing::Values(
        PlaceCase{"parts in time order", {{{1, 2, 3}, 1}, {{3, 4}, 0}, {{5, 9, 9}, 2}}, 64},
        PlaceCase{"a part starts before the latest time", {{{1, 8}, 0}, {{7, 9}, 0}}, 64},
        PlaceCase{"a part out of order within", {{{1, 2}, 0}, {{5, 4}, 0}, {{6}, 0}}, 64},
        PlaceCase{"a part in order after one out of order", {{{5, 4}, 0}, {{6, 7}, 0}}, 64},
        PlaceCase{"parts with marks only", {{{}, 2}, {{1}, 0}, {{}, 1}}, 64},
        PlaceCase{"no room reserved", {{{1, 2, 3}, 0}, {{4, 5}, 1}, {{6, 7, 8, 9}, 0}}, 0},
        PlaceCase{"the list grows many times",
                  {{{1, 2, 3, 4, 5}, 0},
                   {{6, 7, 8, 9, 10, 11, 12}, 0},
                   {{13, 14, 15}, 0},
                   {{16, 17, 18, 19, 20, 21, 22, 23, 24}, 1}},
                  2}),
    kv::test::NameFromWhat{});

// Frames that wait for a placer are not shown; once placed they are, in order.
TEST(Placed, ShowsOnlyFramesInPlace) {
  Log log;
  log.frames.reserve(16);
  push_frame_unindexed(log, frame(1, 1, 1));
  Spares<Log> spares;
  FramePlacer placer(log, spares);
  placer.add(part_of({{2, 3}}, 2));
  placer.add(part_of({{4}}, 4));
  EXPECT_EQ(log.frames.size(), 4u);
  EXPECT_EQ(placer.placed().size(), 1u);
  placer.help();
  std::span<const Frame> placed = placer.placed();
  ASSERT_EQ(placed.size(), 4u);
  EXPECT_EQ(placed[1].us, 2u);
  EXPECT_EQ(placed[3].us, 4u);
  EXPECT_EQ(placed[3].key.id, 4u);
}

// A retimed part's frames are placed at their new times, and the order check sees those: frames
// read ahead without a time base all carry 0 until then.
TEST(Placed, RetimesAsItPlacesAndChecksTheOrderOfTheNewTimes) {
  Log log;
  Spares<Log> spares;
  FramePlacer placer(log, spares);
  Log part;
  for (uint64_t original : {500, 400, 700}) {
    Frame f = frame(1, 1, 0);
    f.set_original(original);
    push_frame_unindexed(part, std::move(f));
  }
  part.latest_us = 700 + 50 - 300;
  placer.add(std::move(part), Retime{.on = true, .shift = 50, .base = 300});
  placer.finish();
  ASSERT_EQ(log.frames.size(), 3u);
  EXPECT_EQ(log.frames[0].original(), 550u);
  EXPECT_EQ(log.frames[0].us, 250u);
  EXPECT_EQ(log.frames[1].us, 150u);
  EXPECT_EQ(log.frames[2].us, 450u);
  EXPECT_EQ(log.latest_us, 450u);
  EXPECT_TRUE(log.out_of_order);
}

}  // namespace
}  // namespace kv::formats
