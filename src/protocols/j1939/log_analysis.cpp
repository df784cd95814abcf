#include "protocols/j1939/log_analysis.h"

#include <algorithm>
#include <map>
#include <string>
#include <tuple>
#include <utility>

#include "json/writer.h"
#include "protocols/j1939/frames.h"
#include "records/bench_request_forms.h"
#include "records/hex.h"

namespace kv::j1939 {

namespace {

// Channel, source, destination, and whether the opening frame was sent (Tx).
using SessionKey = std::tuple<uint16_t, uint8_t, uint8_t, bool>;

struct Session {
  std::vector<uint8_t> buffer;
  uint64_t size = 0;
  uint64_t start_us = 0;
  uint64_t last_us = 0;
  uint64_t first_seq = 0;
  uint32_t pgn = 0;
  uint16_t next = 1;
  uint8_t packets = 0;
};

bool is_j1939(const Frame& f) { return f.key.extended && !f.error && !f.fd && !f.remote(); }

std::vector<size_t> j1939_frames_of(const formats::Log& log) {
  std::vector<size_t> out;
  for (size_t i = 0; i < log.frames.size(); ++i)
    if (is_j1939(log.frames[i])) out.push_back(i);
  auto earlier = [&](size_t x, size_t y) { return log.frames[x].us < log.frames[y].us; };
  if (!std::ranges::is_sorted(out, earlier)) std::ranges::stable_sort(out, earlier);
  return out;
}

std::string_view control_name(uint8_t control) {
  switch (control) {
    case 0x10: return "RTS";
    case 0x11: return "CTS";
    case 0x13: return "EndOfMsgACK";
    case 0x20: return "BAM";
    case 0xFF: return "Abort";
    default: return "Unknown";
  }
}

class Analysis {
 public:
  explicit Analysis(const formats::Log& log) : log_(log) {}

  Result<std::vector<J1939Row>> run() {
    const std::vector<size_t> order = j1939_frames_of(log_);
    std::vector<J1939Row> rows;
    rows.reserve(std::min(order.size(), kFrameLimit));
    for (size_t seq : order) {
      J1939Row row = KV_TRY(frame_row(seq));
      if (rows.size() >= kFrameLimit) return fail("J1939 分析超过十万帧，请缩小日志");
      rows.push_back(std::move(row));
    }
    for (const auto& [key, s] : sessions_) {
      J1939Row& row = rows.emplace_back();
      row.kind = J1939Row::Kind::EndOfLog;
      row.seq = s.first_seq;
      row.error = "日志结束，TP 多包消息不完整";
      row.pgn = s.pgn;
    }
    return rows;
  }

 private:
  Result<J1939Row> frame_row(size_t seq) {
    const Frame& f = log_.frames[seq];
    J1939Row row;
    row.seq = seq;
    row.us = f.us;
    row.channel = f.key.channel;
    row.header = decode_id(f.key.id);
    row.data = f.data;
    const SessionKey key{f.key.channel, row.header.source, row.header.destination,
                         f.dir == Dir::Tx};
    const bool eight = f.data.size() == 8;
    if (row.header.pgn == kTpDt) {
      transport_data(f, key, row);
    } else if (row.header.pgn == kTpCm && eight) {
      KV_CHECK(connection_management(f, seq, key, row));
    } else if (row.header.pgn == kAddressClaimed && eight) {
      address_claim(f, row);
    }
    return row;
  }

  void transport_data(const Frame& f, const SessionKey& key, J1939Row& row) {
    auto it = sessions_.find(key);
    if (it == sessions_.end()) {
      row.error = "未找到 TP 首帧";
      return;
    }
    Session& s = it->second;
    const uint64_t gap = f.us >= s.last_us ? f.us - s.last_us : 0;
    if (f.data.size() != 8 || f.data[0] != s.next || gap > kPacketTimeoutUs) {
      row.error = "TP 包序号、长度或接收间隔无效";
      sessions_.erase(it);
      return;
    }
    s.buffer.insert(s.buffer.end(), f.data.begin() + 1, f.data.end());
    ++s.next;
    s.last_us = f.us;
    if (s.next <= s.packets) return;
    s.buffer.resize(std::min<size_t>(s.size, s.buffer.size()));
    row.message = TpMessage{s.pgn, std::move(s.buffer), s.start_us, f.us, s.first_seq};
    sessions_.erase(it);
  }

  Result<void> connection_management(const Frame& f, size_t seq, const SessionKey& key,
                                     J1939Row& row) {
    const uint8_t control = f.data[0];
    row.control = control_name(control);
    if (control == 0x10 || control == 0x20) {
      const uint64_t size = uint64_t{f.data[1]} | uint64_t{f.data[2]} << 8;
      const bool opens = size >= 9 && size <= 1785 && f.data[3] == (size + 6) / 7 &&
                         (control == 0x10 || row.header.destination == kGlobal);
      if (!opens) {
        row.error = "TP 首帧长度或包数无效";
        return {};
      }
      if (sessions_.size() >= kSessionLimit && !sessions_.contains(key))
        return fail("过多并行 J1939 TP 会话");
      Session s;
      s.buffer.reserve(size + 6);
      s.size = size;
      s.start_us = s.last_us = f.us;
      s.first_seq = seq;
      s.pgn = uint32_t{f.data[5]} | uint32_t{f.data[6]} << 8 | uint32_t{f.data[7]} << 16;
      s.packets = f.data[3];
      sessions_[key] = std::move(s);
    } else if (control == 0xFF) {
      // An abort from either end closes the connection between the two nodes. The direction
      // flags do not tell the ends apart in a passive capture, where every frame is received.
      const auto& [channel, source, destination, tx] = key;
      for (bool flag : {false, true}) {
        sessions_.erase(SessionKey{channel, source, destination, flag});
        sessions_.erase(SessionKey{channel, destination, source, flag});
      }
    } else if (control == 0x11) {
      // The receiver's CTS, CTS(0) among them, holds the connection open: the wait for the
      // next packet starts again. The session is the one opened towards the CTS's sender.
      const auto& [channel, source, destination, tx] = key;
      for (bool flag : {!tx, tx}) {
        auto it = sessions_.find(SessionKey{channel, destination, source, flag});
        if (it == sessions_.end()) continue;
        it->second.last_us = std::max(it->second.last_us, f.us);
        break;
      }
    }
    return {};
  }

  void address_claim(const Frame& f, J1939Row& row) {
    uint64_t name = 0;
    for (size_t i = 0; i < 8; ++i) name |= uint64_t{f.data[i]} << (8 * i);
    row.name = name;
    auto [it, inserted] = claims_.try_emplace({f.key.channel, row.header.source}, name);
    if (inserted || it->second == name) return;
    const uint64_t winner = std::min(it->second, name);
    row.conflict = NameConflict{it->second, winner};
    it->second = winner;
  }

  const formats::Log& log_;
  std::map<SessionKey, Session> sessions_;
  std::map<std::pair<uint16_t, uint8_t>, uint64_t> claims_;
};

// 16 upper-case hexadecimal digits.
std::string name_text(uint64_t name) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out(16, '0');
  for (int i = 15; i >= 0; --i, name >>= 4) out[static_cast<size_t>(i)] = kDigits[name & 0xF];
  return out;
}

json::Value row_json(const J1939Row& r) {
  json::Object o;
  o.emplace("seq", r.seq);
  if (!r.error.empty()) o.emplace("error", r.error);
  if (r.kind == J1939Row::Kind::EndOfLog) {
    o.emplace("pgn", unsigned{r.pgn});
    return o;
  }
  o.emplace("us", r.us);
  o.emplace("channel", unsigned{r.channel});
  o.emplace("header", write_j1939_id_json(r.header));
  o.emplace("data", hex_bytes(r.data.span()));
  if (!r.control.empty()) o.emplace("control", r.control);
  if (r.message) {
    json::Object m;
    m.emplace("pgn", unsigned{r.message->pgn});
    m.emplace("data", hex_bytes(r.message->data));
    m.emplace("start_us", r.message->start_us);
    m.emplace("end_us", r.message->end_us);
    m.emplace("firstSeq", r.message->first_seq);
    o.emplace("message", std::move(m));
  }
  if (r.name) {
    const uint64_t name = *r.name;
    o.emplace("name", name_text(name));
    o.emplace("manufacturer", (name >> 21) & 0x7FF);
    o.emplace("identity", name & 0x1FFFFF);
    o.emplace("function", (name >> 40) & 0xFF);
  }
  if (r.conflict) {
    json::Object c;
    c.emplace("previous", name_text(r.conflict->previous));
    c.emplace("winningName", name_text(r.conflict->winning));
    o.emplace("conflict", std::move(c));
  }
  return o;
}

}  // namespace

Result<std::vector<J1939Row>> j1939_rows(const formats::Log& log) { return Analysis(log).run(); }

json::Value j1939_rows_json(const std::vector<J1939Row>& rows) {
  // Each row goes into the reply as its written text, a fraction of what its tree would take.
  json::Array out;
  out.reserve(rows.size());
  std::string text;
  for (const J1939Row& r : rows) {
    text.clear();
    json::StringSink sink{text};
    json::write_compact(sink, row_json(r));
    out.emplace_back(json::RawText{text});
  }
  return out;
}

Result<json::Value> decode_j1939(const formats::Log& log) {
  return j1939_rows_json(KV_TRY(j1939_rows(log)));
}

}  // namespace kv::j1939
