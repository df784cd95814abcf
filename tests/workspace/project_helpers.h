// Builders shared by the project, library and mask tests: frames, logs, small files.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/error.h"
#include "formats/log.h"
#include "records/frame.h"
#include "support/fails_with.h"
#include "support/scratch.h"

namespace kv::workspace::test {

using kv::test::FailsWith;
using kv::test::ScratchTest;
using kv::test::Succeeds;

// Builds a data frame whose time and original time agree.
inline Frame frame(uint16_t ch, uint32_t id, uint64_t us,
                   std::vector<uint8_t> data = {0, 0, 0, 0, 0, 0, 0, 0}) {
  Frame f;
  f.key = {ch, id, false};
  f.us = us;
  f.set_original(us);
  f.data = Payload(std::span<const uint8_t>(data));
  // Classic CAN carries at most 8 bytes, so a longer payload marks the frame as FD.
  f.fd = data.size() > 8;
  return f;
}

inline formats::Log log_of(std::vector<Frame> frames, std::string name = {}) {
  formats::Log log;
  log.name = std::move(name);
  // Frames go in through push_frame, in the order given and without sorting.
  for (Frame& f : frames) formats::push_frame(log, std::move(f));
  return log;
}

// Binary mode keeps line ends as they are, so contents compare byte for byte. A file that cannot
// be opened reads as an empty string.
inline std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Replaces existing content; the stream is closed on return, so the file can be read right after.
inline void write_all(const std::filesystem::path& p, std::string_view text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

// A small ASC dialect log text: three frames of 0x100 and one of 0x200 on channel 1.
inline constexpr std::string_view kSmallAsc =
    "base hex  timestamps absolute\n"
    "no internal events logged\n"
    "0.001000 1 100 Rx d 2 01 02\n"
    "0.002000 1 200 Rx d 1 FF\n"
    "0.003000 1 100 Rx d 2 01 03\n"
    "0.004000 1 100 Rx d 2 01 04\n";

// Messages 384 and 385 are 0x180 and 0x181, so neither matches a frame of the small log above.
inline constexpr std::string_view kMotorDbc =
    "VERSION \"\"\n\nBU_: VCU MCU\n\n"
    "BO_ 384 Motor_Command: 8 VCU\n SG_ TargetSpeed : 0|16@1+ (1,0) [0|8000] \"rpm\" MCU\n\n"
    "BO_ 385 Motor_Status: 8 MCU\n SG_ MotorSpeed : 0|16@1+ (1,0) [0|8000] \"rpm\" VCU\n";

}  // namespace kv::workspace::test
