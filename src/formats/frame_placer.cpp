#include "formats/frame_placer.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace kv::formats {

void FramePlacer::add(Log&& part, Retime retime) {
  log_.events.insert(log_.events.end(), std::make_move_iterator(part.events.begin()),
                     std::make_move_iterator(part.events.end()));
  // A settled part's latest time is already that of its frames as placed.
  const uint64_t latest = log_.latest_us;
  log_.latest_us = std::max(latest, part.latest_us);
  const size_t at = log_.frames.size(), n = part.frames.size();
  if (n == 0) {
    clear_for_reuse(part);
    spares_.put(std::move(part));
    return;
  }
  // A list that grows moves: nothing may be placed into its old room meanwhile.
  if (n > log_.frames.capacity() - at) finish();
  log_.frames.resize(at + n);
  Part& p = parts_.emplace_back();
  p.log = std::move(part);
  p.to = log_.frames.data() + at;
  p.at = at;
  p.latest = latest;
  p.retime = retime;
  std::lock_guard lock(m_);
  waiting_.push_back(&p);
}

bool FramePlacer::place_one() {
  Part* p;
  {
    std::lock_guard lock(m_);
    if (waiting_.empty()) return false;
    p = waiting_.front();
    waiting_.pop_front();
  }
  // The order check of push_log_unindexed, against the time the log had before this part.
  bool out_of_order = false;
  uint64_t latest = p->latest;
  Frame* to = p->to;
  const Retime r = p->retime;
  for (Frame& f : p->log.frames) {
    if (r.on) {
      f.set_original(*f.original() + r.shift);
      f.us = *f.original() - r.base;
    }
    if (f.us < latest) out_of_order = true;
    latest = std::max(latest, f.us);
    *to++ = std::move(f);
  }
  if (out_of_order) out_of_order_.store(true, std::memory_order_relaxed);
  Log part = std::move(p->log);
  clear_for_reuse(part);
  spares_.put(std::move(part));
  p->done.store(true, std::memory_order_release);
  return true;
}

void FramePlacer::help() {
  while (place_one()) {
  }
}

std::span<const Frame> FramePlacer::placed() {
  while (!parts_.empty() && parts_.front().done.load(std::memory_order_acquire)) parts_.pop_front();
  const size_t n = parts_.empty() ? log_.frames.size() : parts_.front().at;
  return std::span<const Frame>(log_.frames.data(), n);
}

void FramePlacer::finish() {
  help();
  // What other threads are placing is done within microseconds.
  for (; !parts_.empty(); parts_.pop_front())
    while (!parts_.front().done.load(std::memory_order_acquire)) in_order::relax();
  if (out_of_order_.exchange(false, std::memory_order_relaxed)) log_.out_of_order = true;
}

}  // namespace kv::formats
