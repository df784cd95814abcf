// The PCAN session, device and scan against the fake PCAN-Basic library.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "bench/devices.h"
#include "bench/pcan_channel.h"
#include "bench/pcan_device.h"
#include "bench/pcan_scan.h"
#include "fixtures/fake_pcan/fake_pcan.h"
#include "json/writer.h"
#include "support/case_name.h"
#include "support/fails_with.h"
#include "support/scratch.h"

namespace kv::devices {
namespace {

using fake_pcan::FakePcan;
using kv::test::FailsWith;
using kv::test::Succeeds;

Port port(uint16_t handle = 0x51, bool fd = false, Mode mode = Mode::Hardware) {
  Port p;
  p.mode = mode;
  p.channel = 2;
  p.port = handle;
  p.fd = fd;
  p.rate = 500;
  p.data_rate = 2000;
  return p;
}

class PcanTest : public ::testing::Test {
 protected:
  PcanTest() { available(0x51); }
  void available(uint16_t handle, bool fd = true) {
    fake.channel(handle).condition = 1;
    fake.channel(handle).features = fd ? 1 : 0;
  }
  Result<PcanChannel> open(const Port& p) { return open_pcan(p, fake.paths()); }
  fake_pcan::Channel& ch() { return fake.channel(0x51); }

  FakePcan fake{KV_FAKE_PCAN};
};

// ---- opening ----

TEST_F(PcanTest, OpensAClassicChannelAndReadsItBack) {
  {
    auto s = open(port());
    ASSERT_THAT(s, Succeeds());
    EXPECT_TRUE(s->echo());
    EXPECT_FALSE(s->silent());
    EXPECT_TRUE(ch().initialised);
    EXPECT_EQ(fake.calls(),
              "CAN_GetValue 51 13 1\n"
              "CAN_SetValue 51 8 0\n"
              "CAN_Initialize 51 28 0\n"
              "CAN_GetValue 51 8 0\n"
              "CAN_GetValue 51 26 500000\n"
              "CAN_SetValue 51 44 1\n"
              "CAN_GetValue 51 44 1\n");
  }
  EXPECT_FALSE(ch().initialised);
  EXPECT_TRUE(fake.calls().ends_with("CAN_Uninitialize 51 0 0\n"));
  fake.release();
  EXPECT_FALSE(fake.loaded());
}

TEST_F(PcanTest, OpensAnFdChannelWithItsBitRateText) {
  auto s = open(port(0x51, true));
  ASSERT_THAT(s, Succeeds());
  EXPECT_STREQ(ch().bitrate,
               "f_clock=80000000, nom_brp=10, nom_tseg1=12, nom_tseg2=3, nom_sjw=1, data_brp=4, "
               "data_tseg1=7, data_tseg2=2, data_sjw=1");
  EXPECT_TRUE(fake.calls().find("CAN_GetValue 51 27 2000000\n") != std::string::npos);
}

TEST_F(PcanTest, ListenOnlyAsksForNoEcho) {
  auto s = open(port(0x51, false, Mode::Monitor));
  ASSERT_THAT(s, Succeeds());
  EXPECT_TRUE(s->silent());
  EXPECT_FALSE(s->echo());
  EXPECT_EQ(ch().listen_only, 1u);
  EXPECT_EQ(fake.calls().find("CAN_SetValue 51 44"), std::string::npos);
}

TEST_F(PcanTest, EchoNeedsBothTheSettingAndItsReadBack) {
  ch().echo_differs = true;
  ch().echo_readback = 0;
  auto a = open(port());
  ASSERT_THAT(a, Succeeds());
  EXPECT_FALSE(a->echo());
  available(0x52);
  fake.channel(0x52).set_status[44] = 0x4000;
  auto b = open(port(0x52));
  ASSERT_THAT(b, Succeeds());
  EXPECT_FALSE(b->echo());
}

struct OpenRefusal {
  const char* what;
  std::function<void(fake_pcan::Channel&, Port&)> setup;
  const char* error;
};

const OpenRefusal kRefusals[] = {
    {"handle 0x50", [](auto&, Port& p) { p.port = 0x50; }, "端口无效"},
    {"handle 0x511", [](auto&, Port& p) { p.port = 0x511; }, "端口无效"},
    {"channel in use", [](auto& c, Port&) { c.condition = 2; },
     "PCAN 端口已占用或离线，请重新扫描"},
    {"channel absent", [](auto& c, Port&) { c.condition = 0; },
     "PCAN 端口已占用或离线，请重新扫描"},
    {"condition unreadable", [](auto& c, Port&) { c.get_status[13] = 0x4000; },
     "PCAN-Basic 参数不受支持或无效 (0x00004000)"},
    {"virtual mode", [](auto&, Port& p) { p.mode = Mode::Virtual; }, "物理模式无效"},
    {"rate 800", [](auto&, Port& p) { p.rate = 800; }, "仲裁速率无效"},
    {"rate 800 on FD",
     [](auto&, Port& p) {
       p.rate = 800;
       p.fd = true;
     },
     "仲裁速率无效"},
    {"FD without the feature",
     [](auto& c, Port& p) {
       c.features = 0;
       p.fd = true;
     },
     "适配器不支持 FD"},
    {"FD data rate 5000",
     [](auto&, Port& p) {
       p.fd = true;
       p.data_rate = 5000;
     },
     "数据速率无效"},
    {"sample point 8125 at 1000 kbit/s",
     [](auto&, Port& p) {
       p.fd = true;
       p.rate = 1000;
       p.nominal_sample = 8125;
     },
     "仲裁采样点无效"},
    {"listen-only cannot be preset", [](auto& c, Port&) { c.set_status[8] = 0x4000; },
     "无法预设 PCAN 静默状态: PCAN-Basic 参数不受支持或无效 (0x00004000)"},
    {"classic initialisation fails", [](auto& c, Port&) { c.init_status = 0x400; },
     "初始化经典 CAN 失败: PCAN-Basic 通道已占用 (0x00000400)"},
    {"FD initialisation fails",
     [](auto& c, Port& p) {
       c.init_status = 0x1400;
       p.fd = true;
     },
     "初始化 CAN FD 失败: PCAN-Basic 设备或通道无效，请检查 USB 连接 (0x00001400)"},
    {"listen-only read back differs",
     [](auto& c, Port& p) {
       c.listen_only_differs = true;
       c.listen_only_readback = 0;
       p.mode = Mode::Monitor;
     },
     "硬件静默状态与请求不符，已取消连接"},
    {"listen-only unreadable", [](auto& c, Port&) { c.get_status[8] = 0x4000000; },
     "无法回读硬件静默状态: PCAN-Basic 通道未初始化或已断开 (0x04000000)"},
    {"nominal rate read back differs", [](auto& c, Port&) { c.nominal_readback = 499000; },
     "仲裁速率回读不符，实测 499000 bit/s"},
    {"nominal rate unreadable", [](auto& c, Port&) { c.get_status[26] = 0x4000; },
     "PCAN-Basic 参数不受支持或无效 (0x00004000)"},
    {"data rate read back differs",
     [](auto& c, Port& p) {
       c.data_readback = 1999000;
       p.fd = true;
     },
     "数据速率回读不符，实测 1999000 bit/s"},
};

class PcanOpenRefusal : public PcanTest, public ::testing::WithParamInterface<OpenRefusal> {};

TEST_P(PcanOpenRefusal, LeavesNothingInitialisedOrLoaded) {
  Port p = port();
  GetParam().setup(ch(), p);
  EXPECT_THAT(open(p), FailsWith(GetParam().error));
  EXPECT_FALSE(ch().initialised);
  if (std::string_view(GetParam().error) == "端口无效") {
    EXPECT_EQ(fake.calls(), "");
  }
  fake.release();
  EXPECT_FALSE(fake.loaded());
}

INSTANTIATE_TEST_SUITE_P(Steps, PcanOpenRefusal, ::testing::ValuesIn(kRefusals),
                         kv::test::NameFromWhat());

TEST_F(PcanTest, AMissingEntryPointIsAnIncompleteLibrary) {
  FakePcan partial(KV_FAKE_PCAN_PARTIAL);
  partial.channel(0x51).condition = 1;
  partial.channel(0x51).features = 1;
  EXPECT_THAT(open_pcan(port(0x51, true), partial.paths()), FailsWith("PCAN-Basic API 不完整"));
  EXPECT_EQ(partial.calls(), "CAN_GetValue 51 13 1\nCAN_GetValue 51 22 1\n");
  // A classic channel needs nothing that is missing.
  EXPECT_THAT(open_pcan(port(0x51, false), partial.paths()), Succeeds());
  partial.release();
  EXPECT_FALSE(partial.loaded());
}

TEST(PcanLibraryLoad, OnlyTrustedAbsolutePathsLoad) {
  kv::test::ScratchDir scratch;
  const std::string copy = scratch.path("libpcanbasic.so");
  std::filesystem::copy_file(KV_FAKE_PCAN, copy);
  const std::vector<std::string> missing = {scratch.path("none.so")};
  EXPECT_THAT(load_pcan_library(missing),
              FailsWith("无法加载系统 libpcanbasic.so，请安装 PEAK CAN 驱动与 PCAN-Basic 组件"));
  ::chmod(copy.c_str(), 0757);
  EXPECT_THAT(load_pcan_library(std::vector<std::string>{copy}), FailsWith(kPcanLoadFailure));
  ::chmod(copy.c_str(), 0755);
  EXPECT_THAT(load_pcan_library(std::vector<std::string>{copy}), Succeeds());
  const std::string relative = std::filesystem::relative(copy).string();
  EXPECT_THAT(load_pcan_library(std::vector<std::string>{relative}), FailsWith(kPcanLoadFailure));
  EXPECT_THAT(load_pcan_library(std::vector<std::string>{scratch.path("none.so"), copy}),
              Succeeds());
}

struct Timing {
  uint32_t rate, data_rate;
  uint16_t nominal_sample, data_sample;
  const char* text;  // "brp tseg1 tseg2 / brp tseg1 tseg2", or the error
};

TEST(PcanFdBitrate, FromTheRatesAndSamplePoints) {
  const Timing cases[] = {
      {500, 2000, 0, 0, "10 12 3 / 4 7 2"},       {125, 4000, 7500, 7000, "40 11 4 / 2 6 3"},
      {250, 8000, 8750, 8000, "20 13 2 / 1 7 2"}, {1000, 2000, 7500, 0, "10 5 2 / 4 7 2"},
      {1000, 2000, 8750, 0, "10 6 1 / 4 7 2"},    {1000, 2000, 8125, 0, "仲裁采样点无效"},
      {500, 5000, 0, 0, "数据速率无效"},          {800, 5000, 1, 1, "仲裁速率无效"},
      {500, 2000, 8000, 0, "仲裁采样点无效"},     {500, 2000, 0, 7500, "数据采样点无效"},
  };
  for (const Timing& c : cases) {
    auto text = pcan_fd_bitrate(c.rate, c.data_rate, c.nominal_sample, c.data_sample);
    if (!text) {
      EXPECT_EQ(text.error().joined(), c.text) << c.rate;
      continue;
    }
    unsigned nb, n1, n2, db, d1, d2;
    ASSERT_EQ(std::sscanf(text->c_str(),
                          "f_clock=80000000, nom_brp=%u, nom_tseg1=%u, nom_tseg2=%u, nom_sjw=1, "
                          "data_brp=%u, data_tseg1=%u, data_tseg2=%u, data_sjw=1",
                          &nb, &n1, &n2, &db, &d1, &d2),
              6);
    char got[64];
    std::snprintf(got, sizeof got, "%u %u %u / %u %u %u", nb, n1, n2, db, d1, d2);
    EXPECT_STREQ(got, c.text);
  }
}

// ---- reading and writing ----

class PcanOpen : public PcanTest {
 protected:
  Result<PcanChannel> session = open(port());
};

fake_pcan::Read& message(FakePcan& fake, uint8_t type, uint32_t id, std::vector<uint8_t> data) {
  fake_pcan::Read& r = fake.push_read(0x51);
  r.type = type;
  r.id = id;
  r.len = static_cast<uint8_t>(data.size());
  std::copy(data.begin(), data.end(), r.data);
  return r;
}

TEST_F(PcanOpen, ReadsFramesEchoesAndStatus) {
  ASSERT_THAT(session, Succeeds());
  fake_pcan::Read& stamped = message(fake, 0x2, 0x1234567, {1, 2, 3});
  stamped.stamp = {.millis = 5, .millis_overflow = 1, .micros = 7};
  message(fake, 0x1, 0x10, {}).len = 4;              // remote request, DLC 4
  message(fake, 0x41, 0x10, {9, 9});                 // error frame
  message(fake, 0x20, 0x10, {});                     // echo
  message(fake, 0x80, 0, {0x00, 0x04, 0x00, 0x02});  // status message
  fake.push_read(0x51).status = 0x4;                 // bus light
  fake.push_read(0x51).status = 0x400;               // a failure
  auto frame = pcan_read(*session, 321);
  ASSERT_THAT(frame, Succeeds());
  const Frame& f = std::get<Frame>(*frame);
  EXPECT_EQ(f.key, (Key{2, 0x1234567, true}));
  EXPECT_EQ(f.data, (Payload{1, 2, 3}));
  EXPECT_EQ(f.us, 321u);
  EXPECT_EQ(f.original(), ((uint64_t{1} << 32) + 5) * 1000 + 7);
  EXPECT_EQ(f.source, "PCAN-USB");
  EXPECT_EQ(f.dir, Dir::Rx);
  const Frame remote = std::get<Frame>(*pcan_read(*session, 1));
  EXPECT_EQ(remote.remote(), 4);
  EXPECT_TRUE(remote.data.empty());
  const Frame error = std::get<Frame>(*pcan_read(*session, 1));
  EXPECT_TRUE(error.error);
  EXPECT_FALSE(error.remote());
  EXPECT_EQ(error.data, (Payload{9, 9}));
  EXPECT_EQ(pcan_read(*session, 1), PcanRead(PcanEcho{}));
  EXPECT_EQ(pcan_read(*session, 1), PcanRead(PcanFlags{0x40002}));
  EXPECT_EQ(pcan_read(*session, 1), PcanRead(PcanFlags{0x4}));
  EXPECT_THAT(pcan_read(*session, 1), FailsWith("PCAN-Basic 通道已占用 (0x00000400)"));
  EXPECT_EQ(pcan_read(*session, 1), PcanRead(PcanNothing{}));
}

TEST_F(PcanOpen, BadMessagesAreRefusedWithoutReadingPastThem) {
  ASSERT_THAT(session, Succeeds());
  message(fake, 0, 0x10, {}).len = 9;  // a classic message holds 8 bytes at most
  message(fake, 0, 0x800, {});
  EXPECT_THAT(pcan_read(*session, 1), FailsWith("DLC 超出范围"));
  EXPECT_THAT(pcan_read(*session, 1), FailsWith("CAN ID 0x800 超出范围"));
}

TEST_F(PcanTest, FdReadsTakeTheLengthFromTheDlc) {
  auto s = open(port(0x51, true));
  ASSERT_THAT(s, Succeeds());
  fake_pcan::Read& twelve = message(fake, 0x4 | 0x8, 0x10, std::vector<uint8_t>(12, 0xEE));
  twelve.len = 9;
  twelve.stamp_us = 123456789;
  message(fake, 0x4, 0x10, {}).len = 16;
  const Frame f = std::get<Frame>(*pcan_read(*s, 5));
  EXPECT_TRUE(f.fd && f.brs);
  EXPECT_EQ(f.data.size(), 12u);
  EXPECT_EQ(f.original(), 123456789u);
  EXPECT_THAT(pcan_read(*s, 5), FailsWith("DLC 超出范围"));
}

Frame tx(uint16_t channel = 2) {
  Frame f;
  f.key = Key{channel, 0x123, false};
  f.dir = Dir::Tx;
  f.data = Payload{0xDE, 0xAD};
  return f;
}

TEST_F(PcanOpen, WritesOnlyWhatTheChannelCarries) {
  ASSERT_THAT(session, Succeeds());
  Frame ext = tx();
  ext.key = Key{2, 0x1ABCDEF0, true};
  ASSERT_THAT(pcan_write(*session, ext), Succeeds());
  EXPECT_EQ(ch().last_written.id, 0x1ABCDEF0u);
  EXPECT_EQ(ch().last_written.type, 0x2);
  EXPECT_EQ(ch().last_written.dlc, 2);
  EXPECT_EQ(ch().last_written.data[0], 0xDE);
  EXPECT_EQ(ch().last_written.data[2], 0);
  EXPECT_TRUE(fake.calls().ends_with("CAN_GetStatus 51 0 0\nCAN_Write 51 448585456 2\n"));

  Frame remote = tx();
  remote.data = {};
  remote.set_remote(2);
  Frame error = tx();
  error.error = true;
  Frame rx = tx();
  rx.dir = Dir::Rx;
  Frame fd = tx();
  fd.fd = true;
  Frame brs = tx();
  brs.brs = true;
  for (const Frame& f : {remote, error, tx(3), rx, fd, brs})
    EXPECT_THAT(pcan_write(*session, f), FailsWith("目标端口不支持该帧"));
  Frame bad = tx();
  bad.key.id = 0x800;
  EXPECT_THAT(pcan_write(*session, bad), FailsWith("CAN ID 0x800 超出范围"));
  ch().status = 0x4;
  EXPECT_THAT(pcan_write(*session, tx()), FailsWith("PCAN-Basic 总线错误警告 (0x00000004)"));
  ch().status = 0;
  ch().write_status = 0x1;
  EXPECT_THAT(pcan_write(*session, tx()), FailsWith("PCAN-Basic 发送队列已满 (0x00000001)"));
  EXPECT_EQ(ch().written, 1u);
}

TEST_F(PcanTest, FdChannelWritesFdFramesWithTheirDlc) {
  auto s = open(port(0x51, true));
  ASSERT_THAT(s, Succeeds());
  Frame f = tx();
  f.key = Key{2, 0x1ABCDEF0, true};
  f.fd = true;
  f.brs = true;
  std::vector<uint8_t> bytes(12);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(0xA0 + i);
  f.data = Payload(std::span<const uint8_t>(bytes));
  ASSERT_THAT(pcan_write(*s, f), Succeeds());
  EXPECT_EQ(ch().written, 1u);
  EXPECT_EQ(ch().last_written.id, 0x1ABCDEF0u);
  EXPECT_EQ(ch().last_written.type, 0x2 | 0x4 | 0x8);
  EXPECT_EQ(ch().last_written.dlc, 9);
  for (size_t i = 0; i < bytes.size(); ++i) EXPECT_EQ(ch().last_written.data[i], bytes[i]) << i;
  EXPECT_EQ(ch().last_written.data[12], 0);
  EXPECT_TRUE(fake.calls().ends_with("CAN_GetStatus 51 0 0\nCAN_WriteFD 51 448585456 9\n"));
  // A classic frame on the FD channel goes the same way, with neither flag.
  ASSERT_THAT(pcan_write(*s, tx()), Succeeds());
  EXPECT_EQ(ch().last_written.type, 0);
  EXPECT_EQ(ch().last_written.dlc, 2);
  EXPECT_TRUE(fake.calls().ends_with("CAN_WriteFD 51 291 2\n"));
}

TEST_F(PcanOpen, StatusKeepsBusErrorsAndRefusesTheRest) {
  ASSERT_THAT(session, Succeeds());
  ch().status = 0x40004;
  EXPECT_EQ(pcan_get_status(*session), 0x40004u);
  ch().status = 0x4000000;
  EXPECT_THAT(pcan_get_status(*session), FailsWith("PCAN-Basic 通道未初始化或已断开 (0x04000000)"));
  ch().status = 0x2;  // an overrun is not a controller state
  EXPECT_THAT(pcan_get_status(*session), FailsWith("PCAN-Basic 接收溢出 (0x00000002)"));
}

// ---- the device ----

Result<std::unique_ptr<Device>> open_on(FakePcan& fake, bool silent, uint16_t handle = 0x51) {
  Config c;
  c.driver = "pcan";
  c.endpoint = fmt::format("0x{:x}", handle);
  c.channel = 2;
  c.rate = 500;
  c.data_rate = 2000;
  c.silent = silent;
  return open_device(c, Places{"/nonexistent", fake.paths()});
}

TEST_F(PcanTest, DevicePollsTheStatusEvery100ms) {
  auto d = open_on(fake, false);
  ASSERT_THAT(d, Succeeds());
  fake.state().call_count = 0;
  EXPECT_EQ((*d)->receive(99'999).value(), std::nullopt);
  EXPECT_EQ(fake.calls(), "CAN_Read 51 0 0\n");
  EXPECT_EQ((*d)->receive(100'000).value(), std::nullopt);
  EXPECT_EQ((*d)->receive(150'000).value(), std::nullopt);
  EXPECT_EQ((*d)->receive(50'000).value(), std::nullopt);  // the clock went back: no time
  EXPECT_EQ(fake.calls(),
            "CAN_Read 51 0 0\nCAN_GetStatus 51 0 0\nCAN_Read 51 0 0\n"
            "CAN_Read 51 0 0\nCAN_Read 51 0 0\n");
  ch().status = 0x4;
  EXPECT_THAT((*d)->receive(200'000), FailsWith("PCAN-Basic 总线错误警告 (0x00000004)"));
}

TEST_F(PcanTest, ListenOnlyDeviceWordsStatusErrorsItsOwnWay) {
  auto d = open_on(fake, true);
  ASSERT_THAT(d, Succeeds());
  ch().status = 0x4;
  EXPECT_THAT((*d)->receive(100'000), FailsWith("PCAN 台架控制器状态异常 0x4"));
  ch().status = 0;
  message(fake, 0x80, 0, {0, 0, 0, 0x02});
  EXPECT_THAT((*d)->receive(100'001), FailsWith("PCAN 台架状态异常或接收溢出 0x2"));
  const auto* pcan = dynamic_cast<PcanDevice*>(d->get());
  EXPECT_EQ(pcan->state().overruns, 1u);
  EXPECT_THAT((*d)->send(tx()), FailsWith("硬件静默模式禁止发送"));
  EXPECT_THAT((*d)->clear(), FailsWith("静默模式不清空接收队列"));
}

TEST_F(PcanTest, DeviceSkipsEchoesUpToSixteenReads) {
  auto d = open_on(fake, false);
  ASSERT_THAT(d, Succeeds());
  for (int i = 0; i < 3; ++i) message(fake, 0x20, 0x10, {});
  message(fake, 0x80, 0, {0, 0, 0, 0});
  message(fake, 0, 0x321, {1});
  for (int i = 0; i < 20; ++i) message(fake, 0x20, 0x10, {});
  auto f = (*d)->receive(1);
  ASSERT_TRUE(f && *f);
  EXPECT_EQ((*f)->key.id, 0x321u);
  EXPECT_EQ((*d)->receive(2).value(), std::nullopt);  // sixteen echoes, then it stops
  const auto* pcan = dynamic_cast<PcanDevice*>(d->get());
  EXPECT_EQ(pcan->state().echoed, 19u);
  ASSERT_THAT((*d)->clear(), Succeeds());
  EXPECT_TRUE(fake.calls().ends_with("CAN_Reset 51 0 0\n"));
  EXPECT_EQ((*d)->receive(3).value(), std::nullopt);
  EXPECT_EQ(pcan->state().echoed, 19u);
}

// ---- the scan ----

void peak_device(const kv::test::ScratchDir& sysfs, const std::string& name, bool driver) {
  const auto dir = sysfs.dir() / "bus/usb/devices" / name;
  std::filesystem::create_directories(dir / (name + ":1.0"));
  if (driver) std::filesystem::create_directories(dir / (name + ":1.0") / "driver");
  sysfs.write("bus/usb/devices/" + name + "/idVendor", "0c72\n");
}

std::string scan(const Places& places) { return json::to_compact(scan_pcan(places)); }

TEST_F(PcanTest, ScanListsFreeChannelsAndNamesBusyOnes) {
  kv::test::ScratchDir sysfs;
  peak_device(sysfs, "1-1", true);
  available(0x509, false);
  fake.channel(0x52).condition = 2;
  fake.channel(0x53).condition = 3;
  EXPECT_EQ(scan({sysfs.dir().string(), fake.paths()}),
            R"({"busy":["0x52","0x53"],"message":"端口 0x52、0x53 已被占用，请检查其他 CAN 软件",)"
            R"("ports":[{"fd":true,"port":81},{"fd":false,"port":1289}],"windows":[0]})");
  EXPECT_EQ(fake.calls().find("CAN_Initialize"), std::string::npos);
  fake.release();
  EXPECT_FALSE(fake.loaded());
}

TEST_F(PcanTest, ScanNotesWhyNothingIsThere) {
  ch().condition = 0;
  kv::test::ScratchDir none;
  EXPECT_EQ(
      scan({none.dir().string(), fake.paths()}),
      R"({"busy":[],"message":"未发现在线 PEAK USB 设备，请检查 USB 连接","ports":[],"windows":[]})");
  kv::test::ScratchDir usb;
  peak_device(usb, "3-2", true);
  EXPECT_EQ(
      scan({usb.dir().string(), fake.paths()}),
      R"({"busy":[],"message":"系统已识别 PEAK USB，但没有可用 PCAN-USB 通道，请检查设备型号和驱动",)"
      R"("ports":[],"windows":[0]})");
  fake.channel(0x58).get_status[13] = 0x1C00;
  fake.channel(0x509).get_status[13] = 0x4000;
  EXPECT_EQ(
      scan({usb.dir().string(), fake.paths()}),
      R"j({"busy":[],"message":"通道查询失败 · PCAN-Basic 设备或通道无效，请检查 USB 连接 (0x00001C00)",)j"
      R"("ports":[],"windows":[0]})");
}

TEST(PcanScan, WithoutTheLibraryTheLoadFailureIsTheNote) {
  kv::test::ScratchDir none;
  EXPECT_EQ(
      json::to_compact(scan_pcan({none.dir().string(), {}})),
      R"({"busy":[],"message":"无法加载系统 libpcanbasic.so，请安装 PEAK CAN 驱动与 PCAN-Basic 组件",)"
      R"("ports":[],"windows":[]})");
  kv::test::ScratchDir usb;
  peak_device(usb, "1-4", false);
  EXPECT_EQ(json::to_compact(scan_pcan({usb.dir().string(), {}})),
            R"({"busy":[],"message":"系统检测到 PEAK USB，驱动未安装（Code 28）。)"
            R"(无法加载系统 libpcanbasic.so，请安装 PEAK CAN 驱动与 PCAN-Basic 组件",)"
            R"("ports":[],"windows":[28]})");
}

}  // namespace
}  // namespace kv::devices
