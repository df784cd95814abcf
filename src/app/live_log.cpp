#include "app/live_log.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "bench/evidence.h"

namespace kv::app {

uint64_t bound_live_log(formats::Log& log, LiveWindow& window) {
  if (window.limit == 0 || log.frames.size() <= window.limit) return 0;
  const size_t keep = window.limit - window.limit / 8;
  const size_t n = log.frames.size() - keep;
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

  Mark notice = bench::dropped_frames_mark(window.dropped, log);
  if (window.notice && *window.notice < log.events.size()) {
    log.events[*window.notice] = std::move(notice);
  } else {
    window.notice = log.events.size();
    log.events.push_back(std::move(notice));
  }
  return n;
}

}  // namespace kv::app
