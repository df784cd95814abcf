#include "bench/socketcan.h"

#include <linux/can.h>
#include <linux/can/netlink.h>
#include <linux/can/raw.h>
#include <linux/if.h>
#include <linux/if_arp.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "bench/sysfs.h"
#include "records/frame_check.h"

namespace kv::devices {

namespace {

constexpr uint16_t kCanLinkType = 280;
constexpr int kNetlinkWaitMs = 1000;

// The bytes of one netlink attribute list, read with every length checked.
struct Attribute {
  uint16_t type;
  std::span<const uint8_t> payload;
};

class Attributes {
 public:
  explicit Attributes(std::span<const uint8_t> bytes) : rest_(bytes) {}
  // The next attribute; none at the end; an internal error for a bad length.
  Result<std::optional<Attribute>> next() {
    if (rest_.size() < 4) return std::optional<Attribute>();
    nlattr h;  // host byte order, as everything netlink carries
    std::memcpy(&h, rest_.data(), sizeof h);
    const uint16_t len = h.nla_len;
    const uint16_t type = h.nla_type & NLA_TYPE_MASK;
    if (len < 4 || len > rest_.size()) return fail(Error::internal("rtnetlink attribute length"));
    Attribute a{type, rest_.subspan(4, len - 4)};
    rest_ = rest_.subspan(std::min<size_t>(NLA_ALIGN(len), rest_.size()));
    return std::optional<Attribute>(a);
  }

 private:
  std::span<const uint8_t> rest_;
};

uint32_t load_native32(std::span<const uint8_t> b) {
  uint32_t v;
  std::memcpy(&v, b.data(), sizeof v);
  return v;
}

Result<void> read_can_data(std::span<const uint8_t> bytes, CanLink& link) {
  Attributes attrs(bytes);
  while (auto a = KV_TRY(attrs.next())) {
    if ((a->type == IFLA_CAN_BITTIMING || a->type == IFLA_CAN_DATA_BITTIMING) &&
        a->payload.size() >= sizeof(can_bittiming)) {
      can_bittiming bt;
      std::memcpy(&bt, a->payload.data(), sizeof bt);
      (a->type == IFLA_CAN_BITTIMING ? link.bitrate : link.data_bitrate) = bt.bitrate;
    } else if (a->type == IFLA_CAN_CTRLMODE && a->payload.size() >= sizeof(can_ctrlmode)) {
      can_ctrlmode cm;
      std::memcpy(&cm, a->payload.data(), sizeof cm);
      link.ctrlmode = cm.flags;
    }
  }
  return {};
}

Result<void> read_link_info(std::span<const uint8_t> bytes, CanLink& link) {
  Attributes attrs(bytes);
  std::optional<std::span<const uint8_t>> data;
  while (auto a = KV_TRY(attrs.next())) {
    if (a->type == IFLA_INFO_KIND) {
      std::string_view kind(reinterpret_cast<const char*>(a->payload.data()), a->payload.size());
      link.kind = std::string(kind.substr(0, kind.find('\0')));
    } else if (a->type == IFLA_INFO_DATA) {
      data = a->payload;
    }
  }
  // The data's layout belongs to the kind: only a CAN controller's is read.
  if (data && link.kind == "can") KV_CHECK(read_can_data(*data, link));
  return {};
}

Result<CanLink> read_link(std::span<const uint8_t> body) {
  if (body.size() < sizeof(ifinfomsg)) return fail(Error::internal("rtnetlink link message"));
  ifinfomsg info;
  std::memcpy(&info, body.data(), sizeof info);
  CanLink link;
  link.index = info.ifi_index;
  link.type = info.ifi_type;
  link.up = (info.ifi_flags & IFF_UP) != 0;
  Attributes attrs(body.subspan(NLMSG_ALIGN(sizeof(ifinfomsg))));
  while (auto a = KV_TRY(attrs.next())) {
    if (a->type == IFLA_IFNAME) {
      std::string_view name(reinterpret_cast<const char*>(a->payload.data()), a->payload.size());
      link.name = std::string(name.substr(0, name.find('\0')));
    } else if (a->type == IFLA_MTU && a->payload.size() >= 4) {
      link.mtu = load_native32(a->payload);
    } else if (a->type == IFLA_LINKINFO) {
      KV_CHECK(read_link_info(a->payload, link));
    }
  }
  return link;
}

Frame frame_of(const canid_t id, bool fd, uint8_t flags, std::span<const uint8_t> data,
               uint16_t channel, uint64_t now_us, const SharedText& source) {
  Frame f;
  const bool extended = (id & CAN_EFF_FLAG) != 0;
  f.key = Key{channel, extended ? (id & CAN_EFF_MASK) : (id & CAN_SFF_MASK), extended};
  f.us = now_us;
  f.set_original(now_us);
  f.dir = Dir::Rx;
  f.fd = fd;
  f.brs = fd && (flags & CANFD_BRS);
  f.error = (id & CAN_ERR_FLAG) != 0;
  if ((id & CAN_RTR_FLAG) && !fd) f.set_remote(static_cast<uint8_t>(data.size()));
  else f.data.assign(data);
  f.source = source;
  return f;
}

}  // namespace

Result<std::optional<CanLink>> parse_link_reply(std::span<const uint8_t> reply) {
  while (reply.size() >= sizeof(nlmsghdr)) {
    nlmsghdr h;
    std::memcpy(&h, reply.data(), sizeof h);
    if (h.nlmsg_len < sizeof h || h.nlmsg_len > reply.size())
      return fail(Error::internal("rtnetlink message length"));
    const auto body = reply.subspan(NLMSG_HDRLEN, h.nlmsg_len - NLMSG_HDRLEN);
    if (h.nlmsg_type == NLMSG_ERROR) {
      if (body.size() < sizeof(int)) return fail(Error::internal("rtnetlink error message"));
      int err;
      std::memcpy(&err, body.data(), sizeof err);
      if (err == -ENODEV) return std::optional<CanLink>();
      if (err < 0) return fail(os_error(-err));
    } else if (h.nlmsg_type == RTM_NEWLINK) {
      return std::optional<CanLink>(KV_TRY(read_link(body)));
    }
    reply = reply.subspan(std::min<size_t>(NLMSG_ALIGN(h.nlmsg_len), reply.size()));
  }
  return fail(Error::internal("rtnetlink reply without a link"));
}

Result<std::optional<CanLink>> query_can_link(const std::string& name) {
  if (name.empty() || name.size() >= IFNAMSIZ) return std::optional<CanLink>();
  const int s = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (s < 0) return fail(os_error(errno));
  FileDescriptor sock(s);
  struct {
    nlmsghdr h;
    ifinfomsg info;
    char attrs[RTA_SPACE(IFNAMSIZ)];
  } req{};
  rtattr* attr = reinterpret_cast<rtattr*>(req.attrs);
  attr->rta_type = IFLA_IFNAME;
  attr->rta_len = static_cast<unsigned short>(RTA_LENGTH(name.size() + 1));
  std::memcpy(RTA_DATA(attr), name.c_str(), name.size() + 1);
  req.h.nlmsg_len = static_cast<uint32_t>(NLMSG_LENGTH(sizeof req.info) + RTA_ALIGN(attr->rta_len));
  req.h.nlmsg_type = RTM_GETLINK;
  req.h.nlmsg_flags = NLM_F_REQUEST;
  req.h.nlmsg_seq = 1;
  req.info.ifi_family = AF_UNSPEC;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(s, &req, req.h.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) <
      0)
    return fail(os_error(errno));
  pollfd p{s, POLLIN, 0};
  int r;
  do {
    r = ::poll(&p, 1, kNetlinkWaitMs);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return fail(os_error(errno));
  if (r == 0) return fail(os_error(ETIMEDOUT));
  std::vector<uint8_t> reply(64 * 1024);
  const ssize_t n = ::recv(s, reply.data(), reply.size(), 0);
  if (n < 0) return fail(os_error(errno));
  return parse_link_reply({reply.data(), static_cast<size_t>(n)});
}

Result<void> check_can_link(const std::optional<CanLink>& link, const Config& c) {
  if (!link || link->type != kCanLinkType)
    return fail(fmt::format("找不到 CAN 接口 {}", c.endpoint));
  if (!link->up) return fail(fmt::format("CAN 接口 {} 未启动", c.endpoint));
  const bool controller = link->kind == "can";
  if (controller && link->bitrate.value_or(0) != uint64_t{c.rate} * 1000)
    return fail(fmt::format("仲裁速率回读不符，实测 {} bit/s", link->bitrate.value_or(0)));
  if (c.fd) {
    if (link->mtu != CANFD_MTU) return fail("适配器不支持 FD");
    if (controller && link->data_bitrate.value_or(0) != uint64_t{c.data_rate} * 1000)
      return fail(fmt::format("数据速率回读不符，实测 {} bit/s", link->data_bitrate.value_or(0)));
  }
  const bool listening = controller && (link->ctrlmode & CAN_CTRLMODE_LISTENONLY);
  if (listening != c.silent) return fail("硬件静默状态与请求不符，已取消连接");
  return {};
}

SocketCanDevice::SocketCanDevice(FileDescriptor socket, uint16_t channel, bool fd, bool silent)
    : socket_(std::move(socket)),
      channel_(channel),
      fd_(fd),
      silent_(silent),
      source_("SocketCAN") {}

Result<std::optional<Frame>> SocketCanDevice::receive(uint64_t now_us) {
  canfd_frame buf;
  ssize_t n;
  do {
    n = ::recv(socket_.get(), &buf, sizeof buf, MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK) return std::nullopt;
    return fail(os_error(errno));
  }
  const bool fd = static_cast<size_t>(n) == CANFD_MTU;
  if (!fd && static_cast<size_t>(n) != CAN_MTU)
    return fail(Error::internal(fmt::format("CAN frame of {} bytes", n)));
  // A length beyond the frame's data must not read past it.
  if (buf.len > (fd ? CANFD_MAX_DLEN : CAN_MAX_DLEN)) return fail("DLC 超出范围");
  Frame f = frame_of(buf.can_id, fd, buf.flags, {buf.data, buf.len}, channel_, now_us, source_);
  KV_CHECK(check_frame(f));
  return std::optional<Frame>(std::move(f));
}

Result<void> SocketCanDevice::send(const Frame& f) {
  if (silent_) return fail("硬件静默模式禁止发送");
  KV_CHECK(check_frame(f));
  if ((f.fd && !fd_) || (f.brs && !f.fd) || f.error) return fail("目标端口不支持该帧");
  canfd_frame buf{};
  buf.can_id = f.key.id | (f.key.extended ? CAN_EFF_FLAG : 0) | (f.remote() ? CAN_RTR_FLAG : 0);
  buf.len = static_cast<uint8_t>(f.remote() ? *f.remote() : f.data.size());
  if (f.brs) buf.flags |= CANFD_BRS;
  std::memcpy(buf.data, f.data.data(), f.data.size());
  const size_t size = f.fd ? CANFD_MTU : CAN_MTU;
  ssize_t n;
  do {
    n = ::send(socket_.get(), &buf, size, MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return fail(os_error(errno));
  if (static_cast<size_t>(n) != size) return fail(Error::internal("CAN frame written in part"));
  return {};
}

Result<void> SocketCanDevice::clear() { return {}; }

bool socketcan_supported() {
  const int s = ::socket(PF_CAN, SOCK_RAW | SOCK_CLOEXEC, CAN_RAW);
  if (s < 0) return false;
  ::close(s);
  return true;
}

Result<std::unique_ptr<Device>> socketcan_open(const Config& c) {
  const int s = ::socket(PF_CAN, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, CAN_RAW);
  if (s < 0) {
    if (errno == EAFNOSUPPORT || errno == EPROTONOSUPPORT)
      return fail("当前平台不支持 socketcan 驱动");
    return fail(os_error(errno));
  }
  FileDescriptor sock(s);
  const std::optional<CanLink> link = KV_TRY(query_can_link(c.endpoint));
  KV_CHECK(check_can_link(link, c));
  if (c.fd) {
    const int on = 1;
    if (::setsockopt(s, SOL_CAN_RAW, CAN_RAW_FD_FRAMES, &on, sizeof on) != 0)
      return fail(os_error(errno));
  }
  sockaddr_can addr{};
  addr.can_family = AF_CAN;
  addr.can_ifindex = link->index;
  if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return fail(os_error(errno));
  return std::unique_ptr<Device>(
      std::make_unique<SocketCanDevice>(std::move(sock), c.channel, c.fd, c.silent));
}

std::vector<std::string> list_can_interfaces(const std::string& sysfs) {
  const std::string net = sysfs + "/class/net";
  std::vector<std::string> names;
  for (const std::string& name : sysfs_entries(net)) {
    if (sysfs_attribute(net + "/" + name + "/type") == std::to_string(kCanLinkType))
      names.push_back(name);
  }
  return names;
}

}  // namespace kv::devices
