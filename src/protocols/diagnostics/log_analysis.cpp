#include "protocols/diagnostics/log_analysis.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <optional>
#include <span>
#include <utility>

#include "json/writer.h"
#include "protocols/diagnostics/isotp.h"
#include "protocols/diagnostics/transaction.h"
#include "protocols/diagnostics/uds.h"
#include "records/bench_request_forms.h"
#include "records/fields.h"
#include "records/frame_check.h"
#include "records/frame_forms.h"

namespace kv::diagnostics {

namespace {

// A request waiting for its response.
struct Pending {
  std::vector<uint8_t> message;
  uint64_t us = 0;
  uint64_t seq = 0;
  uint64_t order = 0;  // its place in the time order of the analysis
};

// The requests of one frame format an answer may be for: the last that asks for a response, and
// the last that asks for none (the tester present sent while a response is pending, or a
// suppressed request its ECU answers after all).
struct Slot {
  std::optional<Pending> wanted;
  std::optional<Pending> suppressed;
};

// The request that response m answers, or none: the later of the two when both would pair.
std::optional<Pending>* answered(Slot& slot, std::span<const uint8_t> m) {
  auto pairs = [&](const std::optional<Pending>& r) {
    if (!r) return false;
    const Answer a = answer_to(r->message, m);
    return a == Answer::Positive || a == Answer::Pending || a == Answer::Negative;
  };
  const bool wanted = pairs(slot.wanted);
  const bool suppressed = pairs(slot.suppressed);
  if (wanted && suppressed)
    return slot.wanted->order > slot.suppressed->order ? &slot.wanted : &slot.suppressed;
  if (wanted) return &slot.wanted;
  if (suppressed) return &slot.suppressed;
  return nullptr;
}

// The log positions of the frames of both keys, in time order; equal times keep log order.
Result<std::vector<size_t>> frames_of(const formats::Log& log, const Key& a, const Key& b) {
  static const std::vector<uint32_t> none;
  auto positions = [&](const Key& k) -> const std::vector<uint32_t>& {
    auto it = log.index.find(k);
    return it == log.index.end() ? none : it->second;
  };
  const std::vector<uint32_t>& pa = positions(a);
  const std::vector<uint32_t>& pb = positions(b);
  std::vector<size_t> out;
  out.reserve(pa.size() + pb.size());
  std::ranges::merge(pa, pb, std::back_inserter(out));
  // The index lists positions of the log's frames in ascending order.
  KV_INVARIANT(out.empty() || out.back() < log.frames.size());
  auto earlier = [&](size_t x, size_t y) { return log.frames[x].us < log.frames[y].us; };
  if (!std::ranges::is_sorted(out, earlier)) std::ranges::stable_sort(out, earlier);
  return out;
}

}  // namespace

Result<std::vector<DiagnosticRow>> diagnostic_rows(const formats::Log& log, const Key& tx,
                                                   const Key& rx) {
  KV_CHECK(check_key(tx));
  KV_CHECK(check_key(rx));
  if (tx == rx) return fail("诊断请求和响应标识必须不同");

  // Ordered by channel, identifier, extended flag, then FD flag.
  std::map<std::pair<Key, bool>, Reassembly> reassemblies;
  Slot pending[2];  // classic, CAN FD
  std::vector<DiagnosticRow> rows;

  const std::vector<size_t> order = KV_TRY(frames_of(log, tx, rx));
  for (size_t step = 0; step < order.size(); ++step) {
    const size_t seq = order[step];
    const Frame& f = log.frames[seq];
    if (f.error || f.remote()) continue;
    auto decoded = decode_isotp(reassemblies[{f.key, f.fd}], f.data.span(), f.us);
    if (decoded && is_flow_control(f.data.span())) {
      // The receiver's flow control (a WAIT among them) keeps the partner's message alive,
      // whichever frame format the message uses.
      const Key& partner = f.key == tx ? rx : tx;
      for (bool fd : {false, true})
        if (auto it = reassemblies.find({partner, fd}); it != reassemblies.end())
          restart_window(it->second, f.us);
    }
    if (!decoded) {
      DiagnosticRow& row = rows.emplace_back();
      row.kind = DiagnosticRow::Kind::TransportError;
      row.seq = seq;
      row.us = f.us;
      row.key = f.key;
      row.fd = f.fd;
      row.error = decoded.error().joined();
    } else if (*decoded) {
      DiagnosticRow& row = rows.emplace_back();
      row.seq = seq;
      row.us = f.us;
      row.key = f.key;
      row.fd = f.fd;
      row.brs = f.brs;
      row.data = std::move(**decoded);
      Slot& slot = pending[f.fd ? 1 : 0];
      if (f.key == tx) {
        // A request that asks for no positive response leaves the pending request in place for
        // its answer, and is remembered beside it.
        Pending request{row.data, f.us, seq, step};
        if (suppresses_positive_response(row.data)) slot.suppressed = std::move(request);
        else slot.wanted = std::move(request);
      } else if (std::optional<Pending>* r = answered(slot, row.data)) {
        row.request = (*r)->seq;
        row.latency_us = f.us >= (*r)->us ? f.us - (*r)->us : 0;
        if (answer_to((*r)->message, row.data) != Answer::Pending) r->reset();
      }
    }
    if (rows.size() > kRowLimit) return fail("诊断结果超过十万条，请缩小日志");
  }

  for (const auto& [which, r] : reassemblies) {
    if (r.idle()) continue;
    DiagnosticRow& row = rows.emplace_back();
    row.kind = DiagnosticRow::Kind::Incomplete;
    row.us = r.last_us;
    row.key = which.first;
    row.fd = which.second;
    row.error = "日志结束，ISO-TP 消息不完整";
    row.expected = r.expected;
    row.received = r.buffer.size();
  }
  return rows;
}

json::Value diagnostic_rows_json(const std::vector<DiagnosticRow>& rows) {
  // Rows carry at most a few distinct keys: their JSON form is built once each.
  std::map<Key, json::Value> keys;
  auto key_json = [&](const Key& k) -> const json::Value& {
    auto it = keys.find(k);
    if (it == keys.end()) it = keys.emplace(k, write_key_json(k)).first;
    return it->second;
  };
  // Each row goes into the reply as its written text: as a tree it would take some ten times
  // more, its byte lists most of that.
  json::Array out;
  out.reserve(rows.size());
  std::string text;
  for (const DiagnosticRow& r : rows) {
    json::Object o;
    o.emplace("key", key_json(r.key));
    o.emplace("fd", r.fd);
    o.emplace("us", r.us);
    switch (r.kind) {
      case DiagnosticRow::Kind::Message:
        o.emplace("seq", r.seq);
        o.emplace("brs", r.brs);
        o.emplace("data", records::to_value(r.data));  // a list of byte numbers
        o.emplace("uds", uds_json(r.data));
        if (r.request) {
          o.emplace("request", *r.request);
          o.emplace("latency_us", r.latency_us);
        }
        break;
      case DiagnosticRow::Kind::TransportError:
        o.emplace("seq", r.seq);
        o.emplace("error", r.error);
        break;
      case DiagnosticRow::Kind::Incomplete:
        o.emplace("error", r.error);
        o.emplace("expected", r.expected);
        o.emplace("received", r.received);
        break;
    }
    text.clear();
    json::StringSink sink{text};
    json::write_compact(sink, json::Value(std::move(o)));
    out.emplace_back(json::RawText{text});
  }
  return out;
}

Result<json::Value> decode_diagnostics(const formats::Log& log, const Key& tx, const Key& rx) {
  return diagnostic_rows_json(KV_TRY(diagnostic_rows(log, tx, rx)));
}

}  // namespace kv::diagnostics
