#include "formats/log.h"

#include <algorithm>

namespace kv::formats {

void push_frame(Log& log, Frame frame) {
  if (frame.us < log.latest_us) log.out_of_order = true;
  log.latest_us = std::max(log.latest_us, frame.us);
  log.index[frame.key].push_back(log.frames.size());
  log.frames.push_back(std::move(frame));
}

uint64_t log_end_us(const Log& log) {
  uint64_t end = log.latest_us;
  for (const Mark& m : log.events) {
    end = std::max(end, m.us);
    if (m.cursor_b) end = std::max(end, *m.cursor_b);
    if (m.end > 0) end = std::max(end, static_cast<uint64_t>(m.end));
  }
  return end;
}

}  // namespace kv::formats
