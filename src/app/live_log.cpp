#include "app/live_log.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "bench/evidence.h"

namespace kv::app {

namespace {

// Drops the marks that `gone` picks, the notice never: answers how many went and moves the
// notice's position with the marks before it.
template <class Gone> uint64_t drop_marks(formats::Log& log, LiveWindow& window, Gone&& gone) {
  const std::optional<size_t> notice = window.notice;
  size_t kept = 0;
  std::optional<size_t> moved;
  for (size_t i = 0; i < log.events.size(); ++i) {
    const bool is_notice = notice && *notice == i;
    if (!is_notice && gone(i, log.events[i])) continue;
    if (is_notice) moved = kept;
    if (kept != i) log.events[kept] = std::move(log.events[i]);
    ++kept;
  }
  const uint64_t n = log.events.size() - kept;
  log.events.resize(kept);
  window.notice = moved;
  return n;
}

}  // namespace

uint64_t bound_live_log(formats::Log& log, LiveWindow& window) {
  if (window.limit == 0) return 0;
  uint64_t n = 0;
  uint64_t marks = 0;
  if (log.frames.size() > window.limit) {
    const size_t keep = window.limit - window.limit / 8;
    n = log.frames.size() - keep;
    log.frames.erase(log.frames.begin(), log.frames.begin() + static_cast<ptrdiff_t>(n));
    for (auto it = log.index.begin(); it != log.index.end();) {
      std::vector<uint32_t>& positions = it->second;
      positions.erase(positions.begin(), std::lower_bound(positions.begin(), positions.end(), n));
      if (positions.empty()) {
        it = log.index.erase(it);
        continue;
      }
      for (uint32_t& p : positions) p -= static_cast<uint32_t>(n);
      ++it;
    }
    for (Mark& m : log.events) {
      if (!m.anchor) continue;
      if (*m.anchor < n) m.anchor.reset();
      else *m.anchor -= n;
    }
    window.dropped += n;
    const uint64_t first = log.frames.front().us;
    marks += drop_marks(log, window, [&](size_t, const Mark& m) { return m.us < first; });
  }
  const size_t others = log.events.size() - (window.notice ? 1 : 0);
  if (others > kLiveMarks) {
    // The oldest first, as the ring drops them.
    const size_t surplus = others - kLiveMarks;
    size_t seen = 0;
    marks += drop_marks(log, window, [&](size_t, const Mark&) { return seen++ < surplus; });
  }
  if (n == 0 && marks == 0) return 0;
  window.dropped_marks += marks;

  Mark notice = bench::dropped_frames_mark(window.dropped, log, window.dropped_marks);
  if (window.notice && *window.notice < log.events.size()) {
    log.events[*window.notice] = std::move(notice);
  } else {
    window.notice = log.events.size();
    log.events.push_back(std::move(notice));
  }
  return n;
}

}  // namespace kv::app
