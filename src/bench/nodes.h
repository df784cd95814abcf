// Responder nodes: rules that answer matching received frames after a delay, or send on their
// own at a period, each a limited number of times. Their frames go through the bench's pending
// send queue and are stamped when sent.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/error.h"
#include "records/db.h"
#include "records/frame.h"
#include "records/task.h"

namespace kv::bench {

struct BenchState;

inline constexpr size_t kMaxNodes = 128;

// One rule with what the tick keeps of it.
struct NodeEntry {
  Node rule;
  Frame frame;               // the rule's frame with the source "节点 · {name}"
  uint64_t next_due_us = 0;  // rules without trigger: when the next frame is queued
  uint32_t remaining = 0;    // frames left; a spent entry is removed at the end of the tick
};

// Replaces the rules as a whole (an empty list removes them); first failure wins and changes
// nothing.
Result<void> set_bench_nodes(BenchState& b, std::vector<Node> nodes, Db db,
                             std::optional<uint64_t> generation);
// For every triggered rule that matches the received frame, in rule order: its answer, due the
// frame's time plus the delay. "节点待发队列已满" when the queue is full.
Result<void> answer_nodes(BenchState& b, const Frame& received);
// The rules without trigger that are due at `now`, then removal of spent entries.
Result<void> queue_periodic_nodes(BenchState& b, uint64_t now);

}  // namespace kv::bench
