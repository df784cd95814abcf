#include "bench/devices.h"

#include <gtest/gtest.h>

#include <string>

#include "bench/socketcan.h"
#include "support/case_name.h"
#include "support/fails_with.h"

namespace kv::devices {
namespace {

using kv::test::FailsWith;
using kv::test::Succeeds;

Config valid() {
  Config c;
  c.driver = "loopback";
  c.endpoint = "loop1";
  c.channel = 1;
  c.rate = 500;
  c.data_rate = 2000;
  c.serial_rate = 115200;
  return c;
}

struct ConfigCase {
  const char* what;
  void (*change)(Config&);
  const char* error;  // nullptr: passes
};

const ConfigCase kConfigCases[] = {
    {"valid", [](Config&) {}, nullptr},
    {"channel 0 wins over every other fault",
     [](Config& c) {
       c.channel = 0;
       c.endpoint = " ";
       c.rate = 7;
       c.serial_rate = 0;
       c.driver = "x";
     },
     "逻辑通道须为 1–256"},
    {"channel 257", [](Config& c) { c.channel = 257; }, "逻辑通道须为 1–256"},
    {"channel 256", [](Config& c) { c.channel = 256; }, nullptr},
    {"endpoint of blanks", [](Config& c) { c.endpoint = " \t\u3000"; }, "设备地址不能为空"},
    {"rate 800", [](Config& c) { c.rate = 800; }, nullptr},
    {"rate 83", [](Config& c) { c.rate = 83; }, "不支持的仲裁速率"},
    {"fd data rate below the rate",
     [](Config& c) {
       c.fd = true;
       c.rate = 1000;
       c.data_rate = 500;
     },
     "FD 数据速率无效"},
    {"fd data rate 8000",
     [](Config& c) {
       c.fd = true;
       c.data_rate = 8000;
     },
     nullptr},
    {"fd data rate 8001",
     [](Config& c) {
       c.fd = true;
       c.data_rate = 8001;
     },
     "FD 数据速率无效"},
    {"classic ignores the data rate", [](Config& c) { c.data_rate = 0; }, nullptr},
    {"pcan with serial rate 0",
     [](Config& c) {
       c.driver = "pcan";
       c.serial_rate = 0;
     },
     "串口速率无效"},
    {"serial rate 1200", [](Config& c) { c.serial_rate = 1200; }, nullptr},
    {"serial rate 4000001", [](Config& c) { c.serial_rate = 4'000'001; }, "串口速率无效"},
    {"driver in upper case", [](Config& c) { c.driver = "PCAN"; }, "未知设备驱动"},
    {"socketcan passes", [](Config& c) { c.driver = "socketcan"; }, nullptr},
};

class DeviceConfig : public ::testing::TestWithParam<ConfigCase> {};

TEST_P(DeviceConfig, FirstFailedRuleNamesIt) {
  Config c = valid();
  GetParam().change(c);
  EXPECT_THAT(check_device_config(c), GetParam().error ? FailsWith(GetParam().error) : Succeeds());
}

INSTANTIATE_TEST_SUITE_P(Rules, DeviceConfig, ::testing::ValuesIn(kConfigCases),
                         kv::test::NameFromWhat());

// The names a configuration may use and the drivers that have capabilities are one list.
TEST(Drivers, EveryAcceptedNameHasCapabilities) {
  for (const char* name : {"pcan", "slcan", "loopback", "socketcan", "PCAN", "can", ""}) {
    Config c = valid();
    c.driver = name;
    EXPECT_EQ(check_device_config(c).has_value(), driver_capabilities(name).has_value()) << name;
  }
  EXPECT_FALSE(driver_capabilities("pcan")->remote);
  EXPECT_TRUE(driver_capabilities("loopback")->remote);
  // Only the loopback drives no real bus, so only it transmits without the user's confirmation.
  for (const char* name : {"pcan", "slcan", "socketcan"})
    EXPECT_TRUE(driver_capabilities(name)->physical) << name;
  EXPECT_FALSE(driver_capabilities("loopback")->physical);
}

struct EndpointCase {
  const char* endpoint;
  std::optional<uint16_t> handle;
  const char* error;
};

const EndpointCase kEndpoints[] = {
    {"51", 0x51, nullptr},
    {"0x51", 0x51, nullptr},
    {"0X51", 0x51, nullptr},
    {"0x0x51", 0x51, nullptr},
    {"0x0X51", 0x51, nullptr},
    {"0X0x51", std::nullopt, "invalid digit found in string"},
    {"+509", 0x509, nullptr},
    {"ffff", 0xFFFF, nullptr},
    {"0x", std::nullopt, "cannot parse integer from empty string"},
    {"", std::nullopt, "cannot parse integer from empty string"},
    {"+", std::nullopt, "invalid digit found in string"},
    {"G1", std::nullopt, "invalid digit found in string"},
    {" 51", std::nullopt, "invalid digit found in string"},
    {"10000", std::nullopt, "number too large to fit in target type"},
    {"10000G", std::nullopt, "number too large to fit in target type"},
};

TEST(PcanEndpoint, ReadsTheHandleAsTheOpenerDoes) {
  for (const EndpointCase& c : kEndpoints) {
    auto h = parse_pcan_endpoint(c.endpoint);
    if (c.handle) EXPECT_EQ(h, *c.handle) << c.endpoint;
    else EXPECT_THAT(h, FailsWith(c.error)) << c.endpoint;
  }
}

TEST(OpenDevice, ValidatesFirst) {
  Config c = valid();
  c.rate = 3;
  EXPECT_THAT(open_device(c), FailsWith("不支持的仲裁速率"));
  c = valid();
  c.driver = "pcan";
  c.endpoint = "0x";
  EXPECT_THAT(open_device(c), FailsWith("cannot parse integer from empty string"));
}

TEST(OpenDevice, OpensALoopback) {
  auto d = open_device(valid());
  ASSERT_THAT(d, Succeeds());
  Frame f;
  f.key = Key{3, 0x123, false};
  f.dir = Dir::Tx;
  ASSERT_THAT((*d)->send(f), Succeeds());
  auto back = (*d)->receive(5);
  ASSERT_TRUE(back && *back);
  EXPECT_EQ((*back)->key, f.key);
}

TEST(OpenDevice, SocketcanWithoutKernelSupportNamesTheDriver) {
  Config c = valid();
  c.driver = "socketcan";
  c.endpoint = "kvnone0";
  if (socketcan_supported()) EXPECT_THAT(open_device(c), FailsWith("找不到 CAN 接口 kvnone0"));
  else EXPECT_THAT(open_device(c), FailsWith("当前平台不支持 socketcan 驱动"));
}

}  // namespace
}  // namespace kv::devices
