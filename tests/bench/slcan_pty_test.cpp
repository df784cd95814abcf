// The SLCAN device on a real terminal: a pseudo-terminal pair with a scripted adapter on the
// master side.
#include <gtest/gtest.h>
#include <termios.h>

#include <chrono>
#include <string>
#include <thread>

#include "bench/devices.h"
#include "bench/slcan.h"
#include "pty_adapter.h"
#include "support/fails_with.h"

namespace kv::devices {
namespace testing {
uint32_t serial_speed(int fd);
}  // namespace testing
namespace {

using kv::test::FailsWith;
using kv::test::Succeeds;
using testing::Pty;
using testing::ScriptedAdapter;

Config on(const Pty& pty, uint32_t serial_rate = 115200) {
  Config c;
  c.driver = "slcan";
  c.endpoint = pty.slave_path();
  c.channel = 4;
  c.rate = 1000;
  c.serial_rate = serial_rate;
  return c;
}

std::string accept_all(const std::string&) { return "\r"; }

TEST(SlcanPty, OpensReceivesSendsAndCloses) {
  Pty pty;
  ScriptedAdapter adapter(pty, accept_all);
  auto d = open_device(on(pty));
  ASSERT_THAT(d, Succeeds());
  termios t{};
  ASSERT_EQ(::tcgetattr(pty.slave(), &t), 0);
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_FALSE(t.c_cflag & (PARENB | CSTOPB | CRTSCTS));
  EXPECT_TRUE(t.c_cflag & CLOCAL);
  EXPECT_FALSE(t.c_lflag & (ICANON | ECHO));
  EXPECT_FALSE(t.c_iflag & (ICRNL | IXON));
  EXPECT_EQ(testing::serial_speed(pty.slave()), 115200u);

  EXPECT_EQ((*d)->receive(1).value(), std::nullopt);
  pty.send("t1232AABB\rz\rT1ABCDEF0811223344556677881234\r");
  std::vector<Frame> got;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (got.size() < 2 && std::chrono::steady_clock::now() < until) {
    auto r = (*d)->receive(77);
    ASSERT_THAT(r, Succeeds());
    if (*r) got.push_back(**r);
  }
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].key, (Key{4, 0x123, false}));
  EXPECT_EQ(got[0].data, (Payload{0xAA, 0xBB}));
  EXPECT_EQ(got[1].key, (Key{4, 0x1ABCDEF0, true}));
  EXPECT_EQ(got[1].source, "SLCAN");

  Frame f;
  f.key = Key{4, 0x12, false};
  f.data = Payload{0x01, 0xAB};
  f.dir = Dir::Tx;
  ASSERT_THAT((*d)->send(f), Succeeds());
  // Dropping the device discards what the adapter has not taken yet: let it take the line.
  const auto sent = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (!adapter.received().ends_with("t012201AB\r") && std::chrono::steady_clock::now() < sent)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  d->reset();
  EXPECT_EQ(adapter.stop(), "C\rS8\rO\rt012201AB\r\rC\r");
}

TEST(SlcanPty, AnOddLineSpeedIsSetExactly) {
  Pty pty;
  ScriptedAdapter adapter(pty, accept_all);
  auto d = open_device(on(pty, 250000));
  ASSERT_THAT(d, Succeeds());
  EXPECT_EQ(testing::serial_speed(pty.slave()), 250000u);
}

TEST(SlcanPty, RefusedRateClosesTheChannelAgain) {
  Pty pty;
  ScriptedAdapter adapter(pty, [](const std::string& line) { return line == "S8" ? "\a" : "\r"; });
  EXPECT_THAT(open_device(on(pty)), FailsWith("SLCAN 拒绝配置命令 S8"));
  EXPECT_EQ(adapter.stop(), "C\rS8\r\rC\r");
}

TEST(SlcanPty, SilentAdapterTimesOutPerCommand) {
  Pty pty;
  ScriptedAdapter adapter(pty, [](const std::string&) { return ""; });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THAT(open_device(on(pty)), FailsWith("SLCAN 配置无应答，不能确认模式"));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(700));
  EXPECT_LT(took, std::chrono::milliseconds(1500));
  EXPECT_EQ(adapter.stop(), "C\r\rC\r");
}

TEST(SlcanPty, AdapterGoneIsAReceiveError) {
  auto pty = std::make_unique<Pty>();
  auto adapter = std::make_unique<ScriptedAdapter>(*pty, accept_all);
  auto d = open_device(on(*pty));
  ASSERT_THAT(d, Succeeds());
  adapter.reset();
  pty.reset();  // the master closes: the line hangs up
  auto r = (*d)->receive(1);
  EXPECT_THAT(r, FailsWith("Input/output error"));
}

}  // namespace
}  // namespace kv::devices
