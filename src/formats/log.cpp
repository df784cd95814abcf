#include "formats/log.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "core/pages.h"
#include "core/parallel.h"

namespace kv::formats {

Result<void> check_log_frames(size_t frames) {
  if (frames > kMaxLogFrames) return fail("日志超过 4294967295 帧");
  return {};
}

void reserve_frames(Log& log, size_t n) {
  if (n <= log.frames.capacity()) return;
  log.frames.reserve(n);
  const size_t bytes = log.frames.capacity() * sizeof(Frame);
  if (huge_pages_pay(bytes)) advise_huge_pages(log.frames.data(), bytes);
}

void push_frame(Log& log, Frame frame) {
  if (frame.us < log.latest_us) log.out_of_order = true;
  log.latest_us = std::max(log.latest_us, frame.us);
  log.index[frame.key].push_back(static_cast<uint32_t>(log.frames.size()));
  log.frames.push_back(std::move(frame));
}

void push_frame_unindexed(Log& log, Frame frame) {
  if (frame.us < log.latest_us) log.out_of_order = true;
  log.latest_us = std::max(log.latest_us, frame.us);
  log.frames.push_back(std::move(frame));
}

void push_log_unindexed(Log& log, Log& part) {
  for (const Frame& f : part.frames) {
    if (f.us < log.latest_us) log.out_of_order = true;
    log.latest_us = std::max(log.latest_us, f.us);
  }
  log.frames.insert(log.frames.end(), std::make_move_iterator(part.frames.begin()),
                    std::make_move_iterator(part.frames.end()));
  log.events.insert(log.events.end(), std::make_move_iterator(part.events.begin()),
                    std::make_move_iterator(part.events.end()));
  clear_for_reuse(part);
}

void clear_for_reuse(Log& part) {
  part.frames.clear();
  part.events.clear();
  part.index.clear();
  part.latest_us = 0;
  part.out_of_order = false;
}

void index_frames(Log& log, size_t threads) {
  log.index.clear();
  const std::vector<Frame>& frames = log.frames;
  const size_t n = frames.size();
  // Ranges of frames counted, then filled, each on one thread; a key's list is laid out range
  // after range, so its positions ascend. Ranges are small enough that a million frames make
  // several per thread: with one or two each, the threads would wait for the one given two.
  constexpr size_t kRange = 16 * 1024;
  const size_t ranges =
      std::max<size_t>(1, std::min((n + kRange - 1) / kRange, 4 * worker_count(n)));
  auto range = [&](size_t r) { return std::pair(n * r / ranges, n * (r + 1) / ranges); };
  std::vector<std::map<Key, size_t>> counts(ranges);
  run_each(
      ranges,
      [&](size_t r) {
        auto [from, to] = range(r);
        for (size_t i = from; i < to; ++i) ++counts[r][frames[i].key];
      },
      threads ? threads : SIZE_MAX);
  // Each range's starting place in each key's list, and each list's length.
  std::vector<std::map<Key, size_t>> starts(ranges);
  std::map<Key, size_t> total;
  for (size_t r = 0; r < ranges; ++r)
    for (const auto& [key, count] : counts[r]) {
      size_t& t = total[key];
      starts[r][key] = t;
      t += count;
    }
  std::vector<std::pair<std::vector<uint32_t>*, size_t>> lists;
  for (const auto& [key, t] : total) lists.emplace_back(&log.index[key], t);
  // The lists of a log whose frames are worth huge pages are too, however they are split by key.
  const bool huge = huge_pages_pay(n * sizeof(Frame));
  run_each(
      lists.size(),
      [&](size_t k) {
        // A long list in huge pages, as the frames are: far fewer pages to give back when the
        // log goes.
        std::vector<uint32_t>& list = *lists[k].first;
        list.reserve(lists[k].second);
        if (huge) advise_huge_pages(list.data(), list.capacity() * sizeof(uint32_t));
        list.resize(lists[k].second);
      },
      threads ? threads : SIZE_MAX);
  run_each(
      ranges,
      [&](size_t r) {
        auto [from, to] = range(r);
        std::map<Key, uint32_t*> at;
        for (const auto& [key, start] : starts[r])
          at[key] = log.index.find(key)->second.data() + start;
        for (size_t i = from; i < to; ++i)
          *at.find(frames[i].key)->second++ = static_cast<uint32_t>(i);
      },
      threads ? threads : SIZE_MAX);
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

Frame new_frame(const Key& key, uint64_t us, Dir dir, Payload data, std::string_view source) {
  return new_frame(key, us, dir, std::move(data), SharedText(source));
}

Frame new_frame(const Key& key, uint64_t us, Dir dir, Payload data, const SharedText& source) {
  Frame f;
  f.key = key;
  f.us = us;
  f.set_original(us);
  f.dir = dir;
  f.fd = data.size() > 8;
  f.data = std::move(data);
  f.source = source;
  return f;
}

Mark new_mark(std::string_view name, uint64_t us) {
  Mark m;
  m.us = us;
  m.end = -1;
  m.name = std::string(name);
  return m;
}

}  // namespace kv::formats
