// The connection runtime's PCAN opener on the fake PCAN-Basic library.
#include "bench/pcan_runtime.h"

#include <gtest/gtest.h>

#include "fixtures/fake_pcan/fake_pcan.h"
#include "support/fails_with.h"

namespace kv::devices {
namespace {

using engine::PcanRead;
using fake_pcan::FakePcan;
using kv::test::FailsWith;
using kv::test::Succeeds;

Port port(uint32_t handle) {
  Port p;
  p.mode = Mode::Hardware;
  p.channel = 1;
  p.port = handle;
  p.rate = 500;
  p.data_rate = 2000;
  return p;
}

class RuntimePcan : public ::testing::Test {
 protected:
  RuntimePcan() {
    fake.channel(0x51).condition = 1;
    fake.channel(0x51).features = 1;
  }
  FakePcan fake{KV_FAKE_PCAN};
  engine::PcanOpener open = runtime_pcan_opener(fake.paths());
};

TEST_F(RuntimePcan, ReadsFramesEchoesAndStatusThroughTheRuntimeSeam) {
  auto opened = open(port(0x51));
  ASSERT_THAT(opened, Succeeds());
  EXPECT_TRUE(opened->echo);
  engine::PcanSession& s = *opened->session;
  fake_pcan::Read& r = fake.push_read(0x51);
  r.type = 0;
  r.id = 0x181;
  r.len = 2;
  r.data[0] = 0xAB;
  fake.push_read(0x51).type = 0x20;     // echo
  fake.push_read(0x51).status = 0x4;    // bus light
  fake.push_read(0x51).status = 0x400;  // a failure
  auto frame = s.read(77);
  ASSERT_THAT(frame, Succeeds());
  EXPECT_EQ(frame->kind, PcanRead::Kind::Frame);
  EXPECT_EQ(frame->frame.key, (Key{1, 0x181, false}));
  EXPECT_EQ(frame->frame.data, (Payload{0xAB, 0}));
  EXPECT_EQ(frame->frame.us, 77u);
  EXPECT_EQ(s.read(1)->kind, PcanRead::Kind::Echo);
  auto status = s.read(1);
  EXPECT_EQ(status->kind, PcanRead::Kind::Status);
  EXPECT_EQ(status->flags, 0x4u);
  EXPECT_THAT(s.read(1), FailsWith("PCAN-Basic 通道已占用 (0x00000400)"));
  EXPECT_EQ(s.read(1)->kind, PcanRead::Kind::Empty);
  EXPECT_THAT(s.get_status(), Succeeds());
  EXPECT_THAT(s.reset(), Succeeds());
}

TEST_F(RuntimePcan, DroppingTheSessionClosesTheChannel) {
  {
    auto opened = open(port(0x51));
    ASSERT_THAT(opened, Succeeds());
    EXPECT_TRUE(fake.channel(0x51).initialised);
  }
  EXPECT_FALSE(fake.channel(0x51).initialised);
}

TEST_F(RuntimePcan, OpenerErrorsPassUnchanged) {
  EXPECT_THAT(open(port(1)), FailsWith("端口无效"));
  EXPECT_THAT(runtime_pcan_opener({"/nonexistent/libpcanbasic.so"})(port(0x51)),
              FailsWith("无法加载系统 libpcanbasic.so，请安装 PEAK CAN 驱动与 PCAN-Basic 组件"));
}

}  // namespace
}  // namespace kv::devices
