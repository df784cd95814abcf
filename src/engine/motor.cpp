/*
 * Simulates a motor controller whose speed follows a commanded target in limited steps.
 * motor_preset checks the config and both DBC signals, then returns the motor state together with
 * the task that sends the command; init_motor installs the motor and drops the task. motor_step
 * advances that state, with at most one speed update and one report per call.
 */
#include "engine/motor.h"

#include <fmt/format.h>
#include <algorithm>

#include "db/codec.h"
#include "engine/capture.h"
#include "formats/log.h"
#include "records/hex.h"

namespace kv::engine {
namespace {

bool config_in_range(const Config& c) {
  return c.target >= 0 && c.target <= 8000 && c.step >= 1 && c.step <= 8000 && c.timeout >= 1 &&
         c.timeout <= 10'000 && c.period >= 1 && c.period <= 10'000 && c.first <= 60'000;
}

uint64_t later(uint64_t now, uint64_t by) { return now > UINT64_MAX - by ? UINT64_MAX : now + by; }

}  // namespace

Result<std::pair<Signal, uint64_t>> motor_signal(std::span<const Message> messages, uint32_t id,
                                                 std::string_view name) {
  for (const Message& m : messages) {
    if (m.key != Key{1, id, false}) continue;
    for (const Signal& s : m.fields) {
      if (s.name != name) continue;
      if (s.mux || s.selector) return fail("电机预设需要普通信号，请用步骤编排测试复用信号");
      return std::pair{s, m.len};
    }
    return fail(fmt::format("缺少 CAN 1 · {}", name));
  }
  return fail("请加载 CAN 1 电机 DBC");
}

Result<std::pair<Motor, Task>> motor_preset(const Db& db, const Config& config, uint64_t now) {
  if (!config_in_range(config)) return fail("电机参数超出范围");
  auto [command, cmd_len] = KV_TRY(motor_signal(db.messages, kMotorCommandKey.id, "TargetSpeed"));
  auto [feedback, len] = KV_TRY(motor_signal(db.messages, kMotorReportKey.id, "MotorSpeed"));
  std::vector<uint8_t> cmd(cmd_len, 0);
  KV_CHECK(codec::encode_value(command, cmd, config.target));
  // Trial encodings of standstill and of the full target, so that a signal unable to hold either
  // is refused here and not in the middle of a run. The bytes are discarded.
  for (double v : {0.0, static_cast<double>(config.target)}) {
    std::vector<uint8_t> report(len, 0);
    KV_CHECK(codec::encode_value(feedback, report, v));
  }
  Motor m;
  m.command = std::move(command);
  m.feedback_signal = std::move(feedback);
  m.config = config;
  m.cmd_len = cmd_len;
  m.len = len;
  m.source = SharedText(kMotorSource);
  m.next = later(now, config.period);
  m.feedback = later(now, config.first);

  Task t;
  t.name = std::string(kCommandTask);
  t.group = std::string(kCommandGroup);
  t.key = kMotorCommandKey;
  t.fd = cmd_len > 8;
  t.data = hex_bytes(cmd);
  t.period = 10;
  // An interrupted run sends ten commands 10 ms apart and then falls silent, which lets the
  // command timeout expire.
  t.count = config.interrupt ? 10 : 1'000'000;
  return std::pair{std::move(m), std::move(t)};
}

Result<void> init_motor(Engine& e, const Db& db, const Config& config) {
  if (e.mode != Mode::Virtual || e.channel != 1) return fail("请选择 vCAN 1");
  auto preset = KV_TRY(motor_preset(db, config, e.now));
  e.motor = std::move(preset.first);
  return {};
}

Result<std::optional<Frame>> motor_step(Motor& m, uint64_t now, std::vector<Mark>& events) {
  // The comparison is strict: with the last command at 1000 and a timeout of 100, it fires at
  // 1101. It comes before the speed update so that the new target of 0 already applies in this
  // call.
  if (!m.timeout && m.last && now > later(*m.last, m.config.timeout)) {
    m.timeout = true;
    m.target = 0;
    events.push_back(formats::new_mark(kMotorTimeout, ms_to_us(now)));
  }
  if (now >= m.next) {
    const int64_t step = m.config.step;
    // Limits the change to one step without overshooting: from 950 towards 1000 with a step of
    // 100, the speed gains 50.
    const int64_t diff = std::clamp<int64_t>(int64_t{m.target} - m.speed, -step, step);
    m.speed = static_cast<int32_t>(m.speed + diff);
    m.next = later(m.next, m.config.period);
    ++m.updates;
  }
  if (now < m.feedback || m.config.mute) return std::nullopt;
  // Moved on before the in-flight test, so a report that finds the previous one still on the wire
  // is skipped, not queued.
  m.feedback = later(m.feedback, m.config.period);
  if (m.in_flight) return std::nullopt;
  Frame f;
  f.key = kMotorReportKey;
  f.us = ms_to_us(now);
  f.set_original(f.us);
  f.dir = Dir::Rx;
  f.fd = m.len > 8;
  f.data.resize(m.len);
  KV_CHECK(codec::encode_value(m.feedback_signal, std::span<uint8_t>(f.data.data(), f.data.size()),
                               m.speed));
  f.source = m.source;
  return f;
}

}  // namespace kv::engine
