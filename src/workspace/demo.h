// The three example projects carried inside the program, so that every view can be tried without
// a file: the motor bench ("电机台架", also the workspace the program starts with), two channels
// with two databases ("双通道 BLF") and multiplexed signals ("多路复用"). Their databases and logs
// are built here from fixed tables and read through the same readers as any user file.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"
#include "formats/demo_log.h"
#include "workspace/project.h"

namespace kv::workspace {

// The motor demo's log, by the name the formats layer generates it under.
inline constexpr std::string_view kMotorLogName = formats::kDemoLogName;
inline constexpr std::string_view kDualLogName = "dual.blf";
inline constexpr std::string_view kMuxLogName = "multiplex.asc";

// The motor demo. Its embedded data always reads; a failure is an internal error of the build.
Result<Project> load_demo();
Result<Project> load_dual_demo();
// Fails with "示例缺少 0x200" when its database lacks the message (never with the embedded text).
Result<Project> load_mux_demo();

// ---- the embedded data ----

// DBC texts, CR LF line ends.
std::string_view motor_dbc_text();
std::string_view mux_dbc_text();

// "motor_run.asc" in the ASC dialect, CR LF line ends: the formats layer's demo log
// (formats::demo_log_text), header, four point marks and 8,997 frames from 0 to 18.008 s.
std::string_view motor_log_text();
// "dual.blf": 18 objects in one zlib-compressed container.
std::string_view dual_blf_bytes();
// "multiplex.asc": six frames of 0x200.
std::string_view mux_log_text();

}  // namespace kv::workspace
