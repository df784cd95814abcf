// The frame view of the current log: the rows one `Filter` selects, rebuilt only when the filter,
// the considered frame count or the masks change, and answered one page (at most 400 rows) at a
// time. Three layouts (RowMode): Frames, every matching frame in log order; Messages, one row per
// message (its last matching frame, with period statistics); Changes, the frames whose payload
// changed against the previous valid matching frame of their message.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "core/error.h"
#include "formats/log.h"
#include "json/value.h"
#include "records/db.h"
#include "records/workspace.h"

namespace kv::workspace {

// Interval statistics of one message (RowMode::Messages), in microseconds.
struct PeriodStats {
  uint64_t count = 0;
  uint64_t last = 0;
  uint64_t min = std::numeric_limits<uint64_t>::max();
  uint64_t max = 0;
  uint64_t sum = 0;
  uint64_t intervals = 0;

  friend bool operator==(const PeriodStats&, const PeriodStats&) = default;
};

using Mask = std::array<uint8_t, 64>;  // bit n is bit n % 8 of byte n / 8

inline constexpr uint64_t kNoFrame = std::numeric_limits<uint64_t>::max();

struct FrameView {
  std::optional<ChannelSpan> baseline;
  std::vector<uint64_t> rows;        // frame indices in row order
  std::vector<uint64_t> previous;    // Changes: per considered frame, its comparison partner
  std::optional<Filter> filter;      // what `rows` was built with; none forces a rebuild
  uint64_t considered = 0;           // frames `rows` was built over
  std::map<Key, PeriodStats> stats;  // Messages
  uint64_t hits = 0;                 // considered frames that matched
  std::map<Key, Mask> effective;     // applied masks: manual bits plus learned bits
  std::map<Key, Mask> manual;
};

// The marks of a log that cover a range (end ≥ 0), ready for the "marked range between two
// times" test: some mark has end ≥ t1 and us ≤ t2. Point marks never count.
class RangeMarks {
 public:
  explicit RangeMarks(std::span<const Mark> marks);
  // For t1 ≤ t2 (the arguments may come in either order).
  bool between(uint64_t a, uint64_t b) const;
  bool empty() const { return starts_.empty(); }

 private:
  std::vector<uint64_t> starts_;   // ascending
  std::vector<uint64_t> max_end_;  // running maximum of the ends, in the order of `starts_`
};

// Brings rows, hits, previous and stats up to date for the first min(limit, frames) frames.
// The only failure is the filter's; the view is then unchanged.
Result<void> update_view(FrameView& view, const formats::Log& log, const Db& db,
                         const Filter& filter, uint64_t limit);

// The `page` reply {rows, start, count, hits, baseline, hasMasks, pos, seq}.
json::Value mask_rows(const FrameView& view, const formats::Log& log, const Db& db, uint64_t start,
                      uint64_t size, std::optional<uint64_t> focus, std::optional<uint64_t> time);

// The row object of frame `seq` (which must be below the frame count).
json::Value frame_row(const FrameView& view, const formats::Log& log, const Db& db, uint64_t seq);

// The most rows one page holds, whatever it asks for.
inline constexpr uint64_t kMaxPageRows = 400;

}  // namespace kv::workspace
