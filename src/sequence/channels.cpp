#include "sequence/channels.h"

#include "core/visit.h"

namespace kv::sequence {

std::set<uint16_t> plan_channel_set(std::span<const Step> steps) {
  std::set<uint16_t> out;
  for (const Step& step : steps) {
    visit_cases(
        step,
        Arms{[&](const steps::Probe& s) { out.insert(s.probe.key.channel); },
             // The virtual motor answers on channel 1.
             [&](const steps::Init& s) {
               if (s.motor) out.insert(1);
             },
             [&](const OneOf<steps::Send, steps::Reply> auto& s) {
               out.insert(s.task.key.channel);
               if (s.task.trigger) out.insert(s.task.trigger->channel);
             },
             [&](const steps::Sync& s) {
               for (const Target& t : s.targets) out.insert(t.key.channel);
             },
             [&](const OneOf<steps::Wait, steps::Hold> auto& s) { out.insert(s.key.channel); },
             // These act on what other steps sent or received and name no channel of their own.
             [](const OneOf<steps::Gap, steps::Delay, steps::Check, steps::Mark,
                            steps::Stop> auto&) {}});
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
