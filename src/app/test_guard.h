// The guard every test run passes. Runs hold no lock while they run; they share only atomics.
#pragma once

#include <cstdint>
#include <optional>

#include "app/dispatcher.h"
#include "app/state.h"
#include "core/error.h"
#include "records/db.h"

namespace kv::app {

// A test run under way. Holds the `testing` flag and clears it when dropped, so every exit path
// of a run clears it; only a run that set the flag ever holds one.
class TestRun {
 public:
  TestRun(TestRun&& o) noexcept : app_(o.app_), db(std::move(o.db)) { o.app_ = nullptr; }
  TestRun& operator=(TestRun&&) = delete;
  ~TestRun() {
    if (app_) app_->testing.store(false);
  }

 private:
  friend Result<TestRun> check_test_allowed(App& app, std::optional<uint64_t> generation);

  // Unlocked group: sets `cancel_test`; the running test stops at its next check.
  Result<json::Value> handle_cancel_test(Request& req);
  TestRun(App& app, Db copy) : app_(&app), db(std::move(copy)) {}
  App* app_;

 public:
  Db db;  // the copy of the current database the run works on
};

// Under `state` then the runtime lock: a stale or absent generation, a bench channel, a review or
// a monitor/hardware connection, or another run refuses (in that order); otherwise sets
// `testing`, clears `cancel_test`, releases the locks, resets the test time and answers the run.
Result<TestRun> check_test_allowed(App& app, std::optional<uint64_t> generation);

// Unlocked group: sets `cancel_test`; the running test stops at its next check.
Result<json::Value> handle_cancel_test(Request& req);

}  // namespace kv::app
