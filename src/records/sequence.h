// Step plans with their twelve step kinds, sync targets, runs with one result row per step, and
// the saved run with its evidence (the saved test-case report).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "records/db.h"
#include "records/frame.h"
#include "records/task.h"
#include "records/virtual_test.h"
#include "records/wire.h"

namespace kv::sequence {

// One response a "sync" step waits for.
struct Target {
  Key key;
  bool fd = false;
  std::string signal;

  friend bool operator==(const Target&, const Target&) = default;
};

// The step kinds, in declaration order (the order of the kind list in messages).
namespace steps {
struct Probe {
  kv::Probe probe;
  friend bool operator==(const Probe&, const Probe&) = default;
};
struct Init {
  std::optional<engine::Config> motor;
  friend bool operator==(const Init&, const Init&) = default;
};
struct Send {
  Task task;
  std::string signal;
  double value = 0;
  friend bool operator==(const Send&, const Send&) = default;
};
struct Reply {
  Task task;
  std::string signal;
  double value = 0;
  friend bool operator==(const Reply&, const Reply&) = default;
};
struct Sync {
  std::vector<Target> targets;
  uint32_t timeout = 0;
  uint32_t skew = 0;
  friend bool operator==(const Sync&, const Sync&) = default;
};
struct Gap {
  uint32_t after = 0;
  uint32_t ms = 0;
  friend bool operator==(const Gap&, const Gap&) = default;
};
struct Wait {
  std::string signal;
  Key key;
  uint32_t timeout = 0;
  bool fd = false;
  friend bool operator==(const Wait&, const Wait&) = default;
};
struct Delay {
  uint32_t ms = 0;
  friend bool operator==(const Delay&, const Delay&) = default;
};
struct Check {
  std::string signal;
  double min = 0;
  double max = 0;
  std::string data;  // hexadecimal byte text
  friend bool operator==(const Check&, const Check&) = default;
};
struct Hold {
  Key key;
  std::string signal;
  double min = 0;
  double max = 0;
  uint32_t timeout = 0;
  uint32_t ms = 0;
  friend bool operator==(const Hold&, const Hold&) = default;
};
struct Mark {
  std::string text;
  friend bool operator==(const Mark&, const Mark&) = default;
};
struct Stop {
  std::string name;
  friend bool operator==(const Stop&, const Stop&) = default;
};
}  // namespace steps

using Step = std::variant<steps::Probe, steps::Init, steps::Send, steps::Reply, steps::Sync,
                          steps::Gap, steps::Wait, steps::Delay, steps::Check, steps::Hold,
                          steps::Mark, steps::Stop>;

// A named list of test steps.
struct Plan {
  std::string name;
  std::vector<Step> steps;

  friend bool operator==(const Plan&, const Plan&) = default;
};

// The verdict of one step and the evidence it rests on (times in virtual ms from the run start).
struct ResultRow {
  std::optional<Proof> proof;
  uint64_t start = 0;
  uint64_t end = 0;
  std::optional<uint64_t> seq;
  std::vector<uint64_t> matches;
  std::optional<uint64_t> until;
  std::string detail;
  std::string status;

  friend bool operator==(const ResultRow&, const ResultRow&) = default;
};

// A finished step-plan run.
struct Run {
  Plan plan;
  std::vector<ResultRow> rows;
  std::optional<uint64_t> request;
  bool passed = false;
  bool cancelled = false;
  uint64_t elapsed = 0;

  friend bool operator==(const Run&, const Run&) = default;
};

// A saved run with its evidence: the content of the saved test-case report.
struct Snapshot {
  uint8_t version = 4;
  std::string channel;
  Run run;
  Db db;
  std::vector<Frame> frames;
  std::vector<Mark> events;

  friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

}  // namespace kv::sequence
