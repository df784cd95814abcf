#include "sequence/channels.h"

#include <type_traits>
#include <variant>

namespace kv::sequence {

std::set<uint16_t> plan_channel_set(std::span<const Step> steps) {
  std::set<uint16_t> out;
  for (const Step& step : steps) {
    std::visit(
        [&](const auto& s) {
          using S = std::decay_t<decltype(s)>;
          if constexpr (std::is_same_v<S, steps::Probe>) {
            out.insert(s.probe.key.channel);
          } else if constexpr (std::is_same_v<S, steps::Init>) {
            if (s.motor) out.insert(1);
          } else if constexpr (std::is_same_v<S, steps::Send> || std::is_same_v<S, steps::Reply>) {
            out.insert(s.task.key.channel);
            if (s.task.trigger) out.insert(s.task.trigger->channel);
          } else if constexpr (std::is_same_v<S, steps::Sync>) {
            for (const Target& t : s.targets) out.insert(t.key.channel);
          } else if constexpr (std::is_same_v<S, steps::Wait> || std::is_same_v<S, steps::Hold>) {
            out.insert(s.key.channel);
          }
        },
        step);
  }
  if (out.empty()) out.insert(1);
  return out;
}

std::string plan_channels(const Plan& plan) {
  std::string out = "vCAN ";
  bool first = true;
  for (uint16_t c : plan_channel_set(plan.steps)) {
    if (!first) out += " + ";
    out += std::to_string(c);
    first = false;
  }
  return out;
}

std::optional<uint64_t> first_request(std::span<const Frame> frames) {
  for (size_t i = 0; i < frames.size(); ++i)
    if (frames[i].dir == Dir::Tx && !frames[i].error) return i;
  return std::nullopt;
}

uint64_t sync_skew_ms(uint64_t first_us, uint64_t last_us) {
  return last_us >= first_us ? (last_us - first_us) / 1000 : 0;
}

}  // namespace kv::sequence
