// What a test run shares with the application while it runs: the test time that `heartbeat`
// reads, the cancel flag that `cancel_test` sets, the progress report and the pacing sleep. The
// application fills it from its atomics and its event sender; tests fill it with their own
// atomics, a recorder of progress reports and a sleep that returns at once. A run holds no lock.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>

#include "records/sequence.h"

namespace kv::sequence {

struct RunControl {
  std::atomic<uint64_t>* test_time = nullptr;
  const std::atomic<bool>* cancel = nullptr;
  // A progress report: step index, virtual ms and, when the step has ended, its row. It also
  // stores the time it reports.
  std::function<void(uint64_t index, uint64_t time, const ResultRow* row)> progress;
  std::function<void(std::chrono::milliseconds)> sleep;

  void store_time(uint64_t ms) const {
    if (test_time) test_time->exchange(ms);
  }
  bool cancelled() const { return cancel && cancel->load(); }
  void pause(std::chrono::milliseconds d) const {
    if (sleep) sleep(d);
  }
  void report(uint64_t index, uint64_t time, const ResultRow* row) const {
    if (progress) progress(index, time, row);
    else store_time(time);
  }
};

}  // namespace kv::sequence
