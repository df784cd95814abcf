#include "bench/pcan_runtime.h"

#include <memory>
#include <optional>
#include <utility>

#include "bench/pcan_channel.h"

namespace kv::devices {

namespace {

class RuntimeSession final : public engine::PcanSession {
 public:
  explicit RuntimeSession(devices::PcanChannel channel) : channel_(std::move(channel)) {}

  Result<uint32_t> get_status() override { return pcan_get_status(channel_); }
  Result<void> reset() override { return pcan_reset(channel_); }
  Result<void> write(const Frame& frame) override { return pcan_write(channel_, frame); }

  Result<engine::PcanRead> read(uint64_t now_us) override {
    using Kind = engine::PcanRead::Kind;
    PcanRead r = KV_TRY(pcan_read(channel_, now_us));
    engine::PcanRead out;
    if (Frame* f = std::get_if<Frame>(&r)) {
      out.kind = Kind::Frame;
      out.frame = std::move(*f);
    } else if (std::holds_alternative<PcanEcho>(r)) {
      out.kind = Kind::Echo;
    } else if (const PcanFlags* s = std::get_if<PcanFlags>(&r)) {
      out.kind = Kind::Status;
      out.flags = s->flags;
    }
    return out;
  }

 private:
  devices::PcanChannel channel_;
};

Result<engine::OpenedPcan> open_for_runtime(Result<PcanChannel> channel) {
  if (!channel) return fail(std::move(channel.error()));
  engine::OpenedPcan opened;
  opened.echo = channel->echo();
  opened.session = std::make_unique<RuntimeSession>(std::move(*channel));
  return opened;
}

}  // namespace

engine::PcanOpener runtime_pcan_opener() {
  return [](const Port& port) { return open_for_runtime(open_pcan(port)); };
}

engine::PcanOpener runtime_pcan_opener(std::vector<std::string> library) {
  return [library = std::move(library)](const Port& port) {
    return open_for_runtime(open_pcan(port, library));
  };
}

}  // namespace kv::devices
