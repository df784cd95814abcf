// Builders shared by the project, library and mask tests: frames, logs, a scratch folder.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/error.h"
#include "formats/log.h"
#include "records/frame.h"

namespace kv::workspace::test {

inline Frame frame(uint16_t ch, uint32_t id, uint64_t us,
                   std::vector<uint8_t> data = {0, 0, 0, 0, 0, 0, 0, 0}) {
  Frame f;
  f.key = {ch, id, false};
  f.us = us;
  f.original = us;
  f.data = Payload(std::span<const uint8_t>(data));
  f.fd = data.size() > 8;
  return f;
}

inline formats::Log log_of(std::vector<Frame> frames, std::string name = {}) {
  formats::Log log;
  log.name = std::move(name);
  for (Frame& f : frames) formats::push_frame(log, std::move(f));
  return log;
}

template <class T>
std::string error_of(const Result<T>& r) {
  if (r) return "<ok>";
  return r.error().joined();
}

inline std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void write_all(const std::filesystem::path& p, std::string_view text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

// A fresh folder per test, removed afterwards.
class Scratch : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = std::filesystem::temp_directory_path() / ("kv_ws_" + std::to_string(::getpid()) + "_" +
                                                     info->test_suite_name() + "_" + info->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string path(std::string_view name) const { return (dir_ / name).string(); }
  std::filesystem::path dir_;
};

// A small ASC dialect log text: three frames of 0x100 and one of 0x200 on channel 1.
inline constexpr std::string_view kSmallAsc =
    "base hex  timestamps absolute\n"
    "no internal events logged\n"
    "0.001000 1 100 Rx d 2 01 02\n"
    "0.002000 1 200 Rx d 1 FF\n"
    "0.003000 1 100 Rx d 2 01 03\n"
    "0.004000 1 100 Rx d 2 01 04\n";

inline constexpr std::string_view kMotorDbc =
    "VERSION \"\"\n\nBU_: VCU MCU\n\n"
    "BO_ 384 Motor_Command: 8 VCU\n SG_ TargetSpeed : 0|16@1+ (1,0) [0|8000] \"rpm\" MCU\n\n"
    "BO_ 385 Motor_Status: 8 MCU\n SG_ MotorSpeed : 0|16@1+ (1,0) [0|8000] \"rpm\" VCU\n";

}  // namespace kv::workspace::test
