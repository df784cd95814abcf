#include "bench/nodes.h"

#include <set>
#include <string>

#include "bench/bench.h"
#include "core/text.h"
#include "sequence/match.h"

namespace kv::bench {

namespace {

constexpr uint32_t kMaxCount = 1'000'000;
constexpr uint32_t kMaxPeriodMs = 600'000;
constexpr uint32_t kMaxDelayMs = 600'000;

bool blank(std::string_view s) { return trim_white_space(s).empty(); }

Result<void> queue_node_frame(BenchState& b, NodeEntry& n, uint64_t due) {
  if (b.pending.size() > kPendingLimit - 1) return fail("节点待发队列已满");
  enqueue_pending(b, due, n.frame);
  --n.remaining;
  return {};
}

}  // namespace

Result<void> set_bench_nodes(BenchState& b, std::vector<Node> nodes, Db db,
                             std::optional<uint64_t> generation) {
  KV_CHECK(check_session(b, generation));
  if (nodes.size() > kMaxNodes) return fail("最多 128 个节点规则");
  std::set<std::string> names;
  for (const Node& n : nodes) {
    if (blank(n.name) || !names.insert(n.name).second) return fail("节点名称不能为空或重复");
    KV_CHECK(check_bench_send(b, n.frame));
    if (n.count < 1 || n.count > kMaxCount || n.period_ms < 1 || n.period_ms > kMaxPeriodMs ||
        n.delay_ms > kMaxDelayMs)
      return fail("节点次数或时序无效");
    if (n.trigger) {
      KV_CHECK(live_test::check_match(*n.trigger, db));
      if (!b.channels.contains(n.trigger->key.channel)) return fail("节点监听通道未连接");
    }
  }
  if (!b.pending.empty()) return fail("请先等待待发队列清空或全停，再替换节点规则");
  const uint64_t now = bench_us(b);
  b.node_db = std::move(db);
  b.nodes.clear();
  b.nodes.reserve(nodes.size());
  for (Node& n : nodes) {
    NodeEntry e;
    e.frame = n.frame;
    e.frame.source = SharedText("节点 · " + n.name);
    e.next_due_us = add_us(now, uint64_t{n.delay_ms} * 1000);
    e.remaining = n.count;
    e.rule = std::move(n);
    b.nodes.push_back(std::move(e));
  }
  return {};
}

Result<void> answer_nodes(BenchState& b, const Frame& received) {
  for (NodeEntry& node : b.nodes) {
    if (node.remaining == 0 || !node.rule.trigger) continue;
    if (!live_test::match_frame(*node.rule.trigger, received, b.node_db)) continue;
    KV_CHECK(queue_node_frame(b, node, add_us(received.us, uint64_t{node.rule.delay_ms} * 1000)));
  }
  return {};
}

Result<void> queue_periodic_nodes(BenchState& b, uint64_t now) {
  for (NodeEntry& node : b.nodes) {
    if (node.remaining == 0 || node.rule.trigger || node.next_due_us > now) continue;
    KV_CHECK(queue_node_frame(b, node, now));
    node.next_due_us = add_us(now, uint64_t{node.rule.period_ms} * 1000);
  }
  std::erase_if(b.nodes, [](const NodeEntry& n) { return n.remaining == 0; });
  return {};
}

}  // namespace kv::bench
