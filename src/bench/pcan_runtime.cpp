#include "bench/pcan_runtime.h"

#include <memory>
#include <optional>
#include <utility>

#include "bench/pcan_session.h"

namespace kv::devices {

namespace {

class RuntimeSession final : public engine::PcanSession {
 public:
  explicit RuntimeSession(devices::PcanSession session) : session_(std::move(session)) {}

  Result<uint32_t> get_status() override { return pcan_get_status(session_); }
  Result<void> reset() override { return pcan_reset(session_); }
  Result<void> write(const Frame& frame) override { return pcan_write(session_, frame); }

  Result<engine::PcanRead> read(uint64_t now_us) override {
    using Kind = engine::PcanRead::Kind;
    PcanRead r = KV_TRY(pcan_read(session_, now_us));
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
  devices::PcanSession session_;
};

Result<engine::OpenedPcan> open_for_runtime(Result<PcanSession> session) {
  if (!session) return fail(std::move(session.error()));
  engine::OpenedPcan opened;
  opened.echo = session->echo();
  opened.session = std::make_unique<RuntimeSession>(std::move(*session));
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
