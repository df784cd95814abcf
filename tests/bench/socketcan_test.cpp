// SocketCAN: the link read-back from rtnetlink reply bytes, its checks against a configuration,
// and the frames of the device over a socket pair standing in for the CAN socket.
#include "bench/socketcan.h"

#include <linux/can.h>
#include <linux/can/netlink.h>
#include <linux/if.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "support/case_name.h"
#include "support/fails_with.h"

namespace kv::devices {
namespace {

using kv::test::FailsWith;
using kv::test::Succeeds;

// Netlink bytes built field by field, nested attributes closed in reverse order of opening.
class NetlinkBytes {
 public:
  template <class T> void put(const T& v) {
    const auto* p = reinterpret_cast<const uint8_t*>(&v);
    bytes_.insert(bytes_.end(), p, p + sizeof v);
  }
  void align() { bytes_.resize(NLA_ALIGN(bytes_.size())); }
  size_t open(uint16_t type) {
    align();
    const size_t at = bytes_.size();
    put(nlattr{0, type});
    return at;
  }
  void close(size_t at) {
    const auto len = static_cast<uint16_t>(bytes_.size() - at);
    std::memcpy(bytes_.data() + at, &len, sizeof len);
    align();
  }
  template <class T> void attr(uint16_t type, const T& v) {
    const size_t at = open(type);
    put(v);
    close(at);
  }
  void text(uint16_t type, const char* s) {
    const size_t at = open(type);
    bytes_.insert(bytes_.end(), s, s + std::strlen(s) + 1);
    close(at);
  }
  std::vector<uint8_t>& bytes() { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

struct LinkSpec {
  const char* name = "can0";
  uint16_t type = 280;
  unsigned flags = IFF_UP | IFF_RUNNING;
  uint32_t mtu = CAN_MTU;
  const char* kind = "can";
  uint32_t bitrate = 500000;
  uint32_t data_bitrate = 0;
  uint32_t ctrlmode = 0;
};

std::vector<uint8_t> link_reply(const LinkSpec& s) {
  NetlinkBytes b;
  b.put(nlmsghdr{0, RTM_NEWLINK, 0, 1, 0});
  ifinfomsg info{};
  info.ifi_family = AF_UNSPEC;
  info.ifi_type = s.type;
  info.ifi_index = 7;
  info.ifi_flags = s.flags;
  b.put(info);
  b.text(IFLA_IFNAME, s.name);
  b.attr(IFLA_MTU, s.mtu);
  const size_t link = b.open(IFLA_LINKINFO | NLA_F_NESTED);
  b.text(IFLA_INFO_KIND, s.kind);
  const size_t data = b.open(IFLA_INFO_DATA | NLA_F_NESTED);
  can_bittiming bt{};
  bt.bitrate = s.bitrate;
  b.attr(IFLA_CAN_BITTIMING, bt);
  if (s.data_bitrate) {
    bt.bitrate = s.data_bitrate;
    b.attr(IFLA_CAN_DATA_BITTIMING, bt);
  }
  b.attr(IFLA_CAN_CTRLMODE, can_ctrlmode{0xFFFFFFFF, s.ctrlmode});
  b.close(data);
  b.close(link);
  auto& bytes = b.bytes();
  const auto len = static_cast<uint32_t>(bytes.size());
  std::memcpy(bytes.data(), &len, sizeof len);
  return bytes;
}

std::vector<uint8_t> error_reply(int error) {
  NetlinkBytes b;
  b.put(nlmsghdr{0, NLMSG_ERROR, 0, 1, 0});
  b.put(nlmsgerr{error, nlmsghdr{}});
  auto& bytes = b.bytes();
  const auto len = static_cast<uint32_t>(bytes.size());
  std::memcpy(bytes.data(), &len, sizeof len);
  return bytes;
}

TEST(CanLinkReply, ReadsTheLinkAndItsCanAttributes) {
  LinkSpec spec;
  spec.mtu = CANFD_MTU;
  spec.data_bitrate = 2000000;
  spec.ctrlmode = CAN_CTRLMODE_FD | CAN_CTRLMODE_LISTENONLY;
  auto link = parse_link_reply(link_reply(spec));
  ASSERT_THAT(link, Succeeds());
  ASSERT_TRUE(*link);
  CanLink want;
  want.name = "can0";
  want.index = 7;
  want.type = 280;
  want.up = true;
  want.mtu = 72;
  want.kind = "can";
  want.bitrate = 500000;
  want.data_bitrate = 2000000;
  want.ctrlmode = CAN_CTRLMODE_FD | CAN_CTRLMODE_LISTENONLY;
  EXPECT_EQ(**link, want);
}

TEST(CanLinkReply, VirtualLinksKeepNoCanData) {
  LinkSpec spec;
  spec.kind = "vcan";
  auto link = parse_link_reply(link_reply(spec));
  ASSERT_TRUE(link && *link);
  EXPECT_EQ((*link)->kind, "vcan");
  EXPECT_EQ((*link)->bitrate, std::nullopt);
}

TEST(CanLinkReply, RefusalsAndDamagedBytes) {
  EXPECT_EQ(parse_link_reply(error_reply(-ENODEV)).value(), std::nullopt);
  EXPECT_THAT(parse_link_reply(error_reply(-EPERM)), FailsWith("Operation not permitted"));
  std::vector<uint8_t> cut = link_reply(LinkSpec{});
  cut.resize(cut.size() - 6);
  auto r = parse_link_reply(cut);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is_internal());
  std::vector<uint8_t> bad_attr = link_reply(LinkSpec{});
  const uint16_t huge = 0xFFF0;
  std::memcpy(bad_attr.data() + NLMSG_HDRLEN + NLMSG_ALIGN(sizeof(ifinfomsg)), &huge, 2);
  r = parse_link_reply(bad_attr);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is_internal());
}

struct LinkCase {
  const char* what;
  std::function<void(std::optional<CanLink>&, Config&)> change;
  const char* error;  // nullptr: accepted
};

CanLink controller() {
  CanLink l;
  l.name = "can0";
  l.index = 3;
  l.type = 280;
  l.up = true;
  l.mtu = CAN_MTU;
  l.kind = "can";
  l.bitrate = 500000;
  return l;
}

const LinkCase kLinks[] = {
    {"matching controller", [](auto&, auto&) {}, nullptr},
    {"no such link", [](auto& l, auto&) { l.reset(); }, "找不到 CAN 接口 can0"},
    {"not a CAN link", [](auto& l, auto&) { l->type = 1; }, "找不到 CAN 接口 can0"},
    {"down", [](auto& l, auto&) { l->up = false; }, "CAN 接口 can0 未启动"},
    {"other rate", [](auto& l, auto&) { l->bitrate = 250000; },
     "仲裁速率回读不符，实测 250000 bit/s"},
    {"no rate read", [](auto& l, auto&) { l->bitrate.reset(); }, "仲裁速率回读不符，实测 0 bit/s"},
    {"fd on a classic link", [](auto&, auto& c) { c.fd = true; }, "适配器不支持 FD"},
    {"fd with the data rate",
     [](auto& l, auto& c) {
       c.fd = true;
       l->mtu = CANFD_MTU;
       l->data_bitrate = 2000000;
     },
     nullptr},
    {"fd with another data rate",
     [](auto& l, auto& c) {
       c.fd = true;
       l->mtu = CANFD_MTU;
       l->data_bitrate = 4000000;
     },
     "数据速率回读不符，实测 4000000 bit/s"},
    {"listen-only asked, link transmits", [](auto&, auto& c) { c.silent = true; },
     "硬件静默状态与请求不符，已取消连接"},
    {"listen-only link, transmit asked",
     [](auto& l, auto&) { l->ctrlmode = CAN_CTRLMODE_LISTENONLY; },
     "硬件静默状态与请求不符，已取消连接"},
    {"listen-only both",
     [](auto& l, auto& c) {
       l->ctrlmode = CAN_CTRLMODE_LISTENONLY;
       c.silent = true;
     },
     nullptr},
    {"virtual link skips the rates",
     [](auto& l, auto& c) {
       l->kind = "vcan";
       l->bitrate.reset();
       c.rate = 1000;
     },
     nullptr},
    {"virtual fd link",
     [](auto& l, auto& c) {
       l->kind = "vcan";
       l->mtu = CANFD_MTU;
       c.fd = true;
       c.data_rate = 8000;
     },
     nullptr},
    {"virtual link cannot listen only",
     [](auto& l, auto& c) {
       l->kind = "vcan";
       c.silent = true;
     },
     "硬件静默状态与请求不符，已取消连接"},
};

class CanLinkCheck : public ::testing::TestWithParam<LinkCase> {};

TEST_P(CanLinkCheck, AgainstTheConfiguration) {
  std::optional<CanLink> link = controller();
  Config c;
  c.driver = "socketcan";
  c.endpoint = "can0";
  c.channel = 1;
  c.rate = 500;
  c.data_rate = 2000;
  GetParam().change(link, c);
  EXPECT_THAT(check_can_link(link, c), GetParam().error ? FailsWith(GetParam().error) : Succeeds());
}

INSTANTIATE_TEST_SUITE_P(ReadBack, CanLinkCheck, ::testing::ValuesIn(kLinks),
                         kv::test::NameFromWhat());

TEST(CanLinkQuery, AsksTheKernel) {
  auto lo = query_can_link("lo");
  if (!lo) GTEST_SKIP() << "no rtnetlink here: " << lo.error().joined();
  ASSERT_TRUE(*lo);
  EXPECT_EQ((*lo)->name, "lo");
  EXPECT_NE((*lo)->type, 280);
  EXPECT_EQ(query_can_link("kvnone0").value(), std::nullopt);
  EXPECT_EQ(query_can_link("a-name-too-long-for-a-link").value(), std::nullopt);
}

// ---- frames over a socket pair ----

class SocketCanFrames : public ::testing::Test {
 protected:
  void open(bool fd, bool silent = false) {
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv), 0);
    peer = FileDescriptor(sv[1]);
    device = std::make_unique<SocketCanDevice>(FileDescriptor(sv[0]), 5, fd, silent);
  }
  template <class T> void from_bus(const T& frame, size_t size = sizeof(T)) {
    ASSERT_EQ(::send(peer.get(), &frame, size, 0), static_cast<ssize_t>(size));
  }
  std::vector<uint8_t> to_bus() {
    std::vector<uint8_t> b(128);
    const ssize_t n = ::recv(peer.get(), b.data(), b.size(), MSG_DONTWAIT);
    b.resize(n < 0 ? 0 : static_cast<size_t>(n));
    return b;
  }
  FileDescriptor peer;
  std::unique_ptr<SocketCanDevice> device;
};

TEST_F(SocketCanFrames, ReceivesClassicRemoteAndFdFrames) {
  open(true);
  EXPECT_EQ(device->receive(1).value(), std::nullopt);
  can_frame classic{};
  classic.can_id = 0x1ABCDEF0 | CAN_EFF_FLAG;
  classic.len = 2;
  classic.data[0] = 0xAA;
  classic.data[1] = 0xBB;
  from_bus(classic);
  can_frame remote{};
  remote.can_id = 0x123 | CAN_RTR_FLAG;
  remote.len = 3;
  from_bus(remote);
  canfd_frame fd{};
  fd.can_id = 0x7FF;
  fd.len = 12;
  fd.flags = CANFD_BRS;
  fd.data[11] = 0x5A;
  from_bus(fd);

  auto a = device->receive(100);
  ASSERT_TRUE(a && *a);
  EXPECT_EQ((*a)->key, (Key{5, 0x1ABCDEF0, true}));
  EXPECT_EQ((*a)->data, (Payload{0xAA, 0xBB}));
  EXPECT_EQ((*a)->us, 100u);
  EXPECT_EQ((*a)->original(), 100u);
  EXPECT_EQ((*a)->source, "SocketCAN");
  EXPECT_FALSE((*a)->fd);
  auto b = device->receive(101);
  ASSERT_TRUE(b && *b);
  EXPECT_EQ((*b)->remote(), 3);
  EXPECT_TRUE((*b)->data.empty());
  auto c = device->receive(102);
  ASSERT_TRUE(c && *c);
  EXPECT_TRUE((*c)->fd && (*c)->brs);
  EXPECT_EQ((*c)->data.size(), 12u);
  EXPECT_EQ((*c)->data[11], 0x5A);
  EXPECT_EQ(device->receive(103).value(), std::nullopt);
}

TEST_F(SocketCanFrames, GarbageFromTheSocketIsRefusedAndTheDeviceStaysOpen) {
  open(false);
  can_frame long_classic{};
  long_classic.can_id = 0x10;
  long_classic.len = 9;
  from_bus(long_classic);
  canfd_frame odd{};
  odd.can_id = 0x10;
  odd.len = 13;
  from_bus(odd);
  uint8_t half[10] = {};
  from_bus(half);
  EXPECT_THAT(device->receive(1), FailsWith("DLC 超出范围"));
  EXPECT_THAT(device->receive(1), FailsWith("CAN 数据长度非法"));
  auto r = device->receive(1);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is_internal());
  can_frame ok{};
  ok.can_id = 0x10;
  from_bus(ok);
  EXPECT_TRUE(*device->receive(2));
}

Frame tx(Key key, Payload data) {
  Frame f;
  f.key = key;
  f.dir = Dir::Tx;
  f.data = std::move(data);
  return f;
}

TEST_F(SocketCanFrames, SendsWholeFrames) {
  open(true);
  ASSERT_THAT(device->send(tx({5, 0x321, true}, {1, 2, 3})), Succeeds());
  std::vector<uint8_t> b = to_bus();
  ASSERT_EQ(b.size(), CAN_MTU);
  can_frame classic;
  std::memcpy(&classic, b.data(), sizeof classic);
  EXPECT_EQ(classic.can_id, 0x321u | CAN_EFF_FLAG);
  EXPECT_EQ(classic.len, 3);
  EXPECT_EQ(classic.data[2], 3);

  Frame fd = tx({5, 0x10, false}, Payload(std::vector<uint8_t>(16, 7)));
  fd.fd = true;
  fd.brs = true;
  ASSERT_THAT(device->send(fd), Succeeds());
  b = to_bus();
  ASSERT_EQ(b.size(), CANFD_MTU);
  canfd_frame wide;
  std::memcpy(&wide, b.data(), sizeof wide);
  EXPECT_EQ(wide.len, 16);
  EXPECT_EQ(wide.flags, CANFD_BRS);

  Frame remote = tx({5, 0x10, false}, {});
  remote.set_remote(4);
  ASSERT_THAT(device->send(remote), Succeeds());
  b = to_bus();
  std::memcpy(&classic, b.data(), sizeof classic);
  EXPECT_EQ(classic.can_id, 0x10u | CAN_RTR_FLAG);
  EXPECT_EQ(classic.len, 4);

  Frame error = tx({5, 0x10, false}, {});
  error.error = true;
  EXPECT_THAT(device->send(error), FailsWith("目标端口不支持该帧"));
  EXPECT_THAT(device->send(tx({5, 0x800, false}, {})), FailsWith("CAN ID 0x800 超出范围"));
  EXPECT_THAT(device->clear(), Succeeds());
}

TEST_F(SocketCanFrames, ClassicAndListenOnlyChannelsRefuse) {
  open(false);
  Frame fd = tx({5, 0x10, false}, {1});
  fd.fd = true;
  EXPECT_THAT(device->send(fd), FailsWith("目标端口不支持该帧"));
  Frame brs = tx({5, 0x10, false}, {1});
  brs.brs = true;
  EXPECT_THAT(device->send(brs), FailsWith("目标端口不支持该帧"));
  open(false, true);
  EXPECT_THAT(device->send(tx({5, 0x10, false}, {1})), FailsWith("硬件静默模式禁止发送"));
  EXPECT_TRUE(to_bus().empty());
}

}  // namespace
}  // namespace kv::devices
