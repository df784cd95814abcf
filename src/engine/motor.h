// The motor demo: a simulated VCU commands a target speed on 0x180 of channel 1 ("TargetSpeed")
// and a simulated MCU ramps its speed towards it and reports it on 0x181 ("MotorSpeed"); a
// command that stops coming makes the MCU fall back to 0.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "engine/engine.h"
#include "records/db.h"
#include "records/frame.h"
#include "records/task.h"

namespace kv::engine {

inline constexpr std::string_view kCommandTask = "VCU · 目标转速";
inline constexpr std::string_view kCommandGroup = "电机台架";
inline constexpr std::string_view kMotorSource = "MCU · 状态上报";
inline constexpr std::string_view kMotorTimeout = "MCU · 指令超时";
inline const Key kMotorCommandKey{1, 0x180, false};
inline const Key kMotorReportKey{1, 0x181, false};

// The named signal of the first message on channel 1 with `id` and a standard key, and that
// message's length. "请加载 CAN 1 电机 DBC" without the message, "缺少 CAN 1 · {}" without the
// signal, "电机预设需要普通信号，请用步骤编排测试复用信号" for a multiplexed one.
Result<std::pair<Signal, uint64_t>> motor_signal(std::span<const Message> messages, uint32_t id,
                                                 std::string_view name);

// A new motor (its first update and report due from `now`) and the VCU's command task; the
// config's ranges ("电机参数超出范围") and the two signals are checked first.
Result<std::pair<Motor, Task>> motor_preset(const Db& db, const Config& config, uint64_t now);

// Replaces the engine's motor by a new one, without its command task: "请选择 vCAN 1" unless the
// engine is virtual on channel 1.
Result<void> init_motor(Engine& engine, const Db& db, const Config& config);

// One millisecond of the MCU: the command time-out (an event), a speed update when due, and the
// status frame when a report is due and none is on the wire.
Result<std::optional<Frame>> motor_step(Motor& motor, uint64_t now, std::vector<Mark>& events);

}  // namespace kv::engine
