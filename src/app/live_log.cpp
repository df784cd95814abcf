#include "app/live_log.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <limits>

namespace kv::app {

std::string dropped_notice(uint64_t dropped) {
  return "内存滚动缓存已移除 " + std::to_string(dropped) + " 帧，完整数据请查看记录文件";
}

uint64_t bound_live_log(formats::Log& log, LiveWindow& window) {
  if (window.limit == 0 || log.frames.size() <= window.limit) return 0;
  const size_t keep = window.limit - window.limit / 8;
  const size_t n = log.frames.size() - keep;
  log.frames.erase(log.frames.begin(), log.frames.begin() + static_cast<ptrdiff_t>(n));
  for (auto it = log.index.begin(); it != log.index.end();) {
    std::vector<size_t>& positions = it->second;
    positions.erase(positions.begin(), std::lower_bound(positions.begin(), positions.end(), n));
    if (positions.empty()) {
      it = log.index.erase(it);
      continue;
    }
    for (size_t& p : positions) p -= n;
    ++it;
  }
  for (Mark& m : log.events) {
    if (!m.anchor) continue;
    if (*m.anchor < n) m.anchor.reset();
    else *m.anchor -= n;
  }
  window.dropped += n;

  Mark notice;
  notice.us = 0;
  const uint64_t first = log.frames.front().us;
  notice.end = static_cast<int64_t>(
      std::min<uint64_t>(first, static_cast<uint64_t>(std::numeric_limits<int64_t>::max())));
  notice.name = dropped_notice(window.dropped);
  if (window.notice && *window.notice < log.events.size()) {
    log.events[*window.notice] = std::move(notice);
  } else {
    window.notice = log.events.size();
    log.events.push_back(std::move(notice));
  }
  return n;
}

}  // namespace kv::app
