// The frames of slices read ahead, moved into the log's one frame list by whichever worker has a
// moment, while the joining thread goes on with the next slice: joining a slice only makes room
// for its frames. Moving every frame of a large log on the joining thread would make it the
// bottleneck of a read on many cores.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <span>

#include "core/parallel.h"
#include "formats/log.h"

namespace kv::formats {

// A change of every frame's time that joining a part decided and placing it carries out: the
// original time moved on by `shift`, then `us` counted from `base`.
struct Retime {
  bool on = false;
  uint64_t shift = 0, base = 0;
};

class FramePlacer {
 public:
  // `spares`: where a part goes once its frames are placed, emptied, for the next slice to fill.
  FramePlacer(Log& log, Spares<Log>& spares) : log_(log), spares_(spares) {}
  ~FramePlacer() { finish(); }
  FramePlacer(const FramePlacer&) = delete;
  FramePlacer& operator=(const FramePlacer&) = delete;

  // Joining thread: appends `part` as push_log_unindexed would, its frames retimed by `retime`.
  // Its marks and latest time (which must be that of its frames once retimed) are taken at once;
  // its frames get room at the end of the list, where help() or finish() moves them. Until
  // finish(), nothing else may append to the log's frames.
  void add(Log&& part, Retime retime = {});

  // Any thread: places the frames of every part waiting.
  void help();

  // Joining thread: the frames in place, in order: all before the first part not yet placed.
  std::span<const Frame> placed();

  // Joining thread: places what waits and waits for what others are placing. After it the log is
  // whole (out_of_order included) and may be appended to directly again.
  void finish();

 private:
  struct Part {
    Log log;
    Frame* to;        // its room in the frame list
    size_t at;        // the room's position
    uint64_t latest;  // the log's latest time before it
    Retime retime;
    std::atomic<bool> done{false};
  };
  bool place_one();

  Log& log_;
  Spares<Log>& spares_;
  std::deque<Part> parts_;  // joining thread only: added, not yet known to be placed
  std::mutex m_;
  std::deque<Part*> waiting_;  // under m_: added, not yet taken by a placer
  std::atomic<bool> out_of_order_{false};
};

}  // namespace kv::formats
