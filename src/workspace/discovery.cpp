#include "workspace/discovery.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <compare>
#include <vector>

#include "core/parallel.h"
#include "db/codec.h"
#include "records/db_forms.h"
#include "records/frame_forms.h"
#include "workspace/project_v1.h"

namespace kv::workspace {

namespace {

constexpr std::array<uint8_t, 8> kLengths = {1, 2, 4, 8, 12, 16, 24, 32};
// The candidate list is cut back to kMaxCandidates whenever it reaches this size.
constexpr size_t kListBound = 256;
// Below this many samples the statistics take one pass on this thread.
constexpr size_t kChunkSamples = size_t{1} << 16;
// The statistics of all chunks together hold at most this many bytes' histograms.
constexpr size_t kHistogramBudget = 1024;
// The decoder refuses a start bit from here on.
constexpr size_t kStartBits = 512;

// ---- byte and bit statistics ----

// Per byte of the payload, two histograms of 256 counts: its values, and the xor with the previous
// sample's byte (pairs that both hold the byte). Bit counts follow from them.
struct ByteStats {
  explicit ByteStats(size_t len) : values(len * 256, 0), flips(len * 256, 0) {}
  std::vector<uint64_t> values;
  std::vector<uint64_t> flips;

  void add(const ByteStats& o) {
    for (size_t i = 0; i < values.size(); ++i) values[i] += o.values[i];
    for (size_t i = 0; i < flips.size(); ++i) flips[i] += o.flips[i];
  }
};

// Samples [begin, end) of `valid`, each with the pair it closes (so every boundary pair between
// two chunks is counted once, by the later chunk).
void count_bytes(const formats::Log& log, const std::vector<size_t>& valid, size_t begin,
                 size_t end, ByteStats& out) {
  for (size_t k = begin; k < end; ++k) {
    const Payload& data = log.frames[valid[k]].data;
    const uint8_t* d = data.data();
    for (size_t i = 0; i < data.size(); ++i) ++out.values[i * 256 + d[i]];
    if (k == 0) continue;
    const Payload& prev = log.frames[valid[k - 1]].data;
    const uint8_t* p = prev.data();
    const size_t both = std::min(data.size(), prev.size());
    for (size_t i = 0; i < both; ++i) ++out.flips[i * 256 + (d[i] ^ p[i])];
  }
}

ByteStats byte_stats(const formats::Log& log, const std::vector<size_t>& valid, size_t len) {
  const size_t chunks = std::clamp<size_t>(
      valid.size() / kChunkSamples, 1,
      std::min(worker_count(valid.size()),
               std::max<size_t>(1, kHistogramBudget / std::max<size_t>(len, 1))));
  std::vector<ByteStats> parts(chunks, ByteStats(len));
  run_each(chunks, [&](size_t c) {
    count_bytes(log, valid, valid.size() * c / chunks, valid.size() * (c + 1) / chunks, parts[c]);
  });
  for (size_t c = 1; c < chunks; ++c) parts[0].add(parts[c]);
  return std::move(parts[0]);
}

// Per payload bit: samples with the bit set, samples holding its byte, and its changes.
struct BitStats {
  std::vector<uint64_t> ones, count, changes;
};

BitStats bit_stats(const ByteStats& bytes, size_t len) {
  BitStats out;
  out.ones.assign(len * 8, 0);
  out.count.assign(len * 8, 0);
  out.changes.assign(len * 8, 0);
  for (size_t i = 0; i < len; ++i) {
    uint64_t held = 0;
    for (unsigned v = 0; v < 256; ++v) {
      const uint64_t n = bytes.values[i * 256 + v], x = bytes.flips[i * 256 + v];
      held += n;
      for (unsigned b = 0; b < 8; ++b) {
        if ((v >> b) & 1) {
          out.ones[i * 8 + b] += n;
          out.changes[i * 8 + b] += x;
        }
      }
    }
    for (unsigned b = 0; b < 8; ++b) out.count[i * 8 + b] = held;
  }
  return out;
}

// ---- candidates ----

struct Candidate {
  Signal field;
  double score = 0;
  double min = 0;
  double max = 0;
  double activity = 0;
  std::vector<CandidateSample> preview;
  uint64_t samples = 0;
};

// Highest score first under the total order of doubles; a stable sort keeps enumeration order
// among equal scores.
bool better(const Candidate& a, const Candidate& b) {
  return std::strong_order(a.score, b.score) == std::strong_ordering::greater;
}

void cut(std::vector<Candidate>& list) {
  std::stable_sort(list.begin(), list.end(), better);
  if (list.size() > kMaxCandidates) list.erase(list.begin() + kMaxCandidates, list.end());
}

Signal candidate_signal(uint16_t start, uint8_t bits, bool little, bool is_signed) {
  Signal s;
  s.start = start;
  s.bits = bits;
  s.little = little;
  s.signed_ = is_signed;
  s.tentative = true;
  return s;
}

std::string candidate_name(const Signal& s) {
  return fmt::format("Candidate_{}_{}_{}{}", s.start, s.bits, s.little ? "LE" : "BE",
                     s.signed_ ? "S" : "U");
}

// What the candidate search reads: the valid samples, the thinned positions among them, the
// message length and the per-bit change counts.
struct Search {
  const formats::Log& log;
  const std::vector<size_t>& valid;
  const std::vector<size_t>& thinned;
  size_t len;
  const std::vector<uint64_t>& changes;
};

// Scores one candidate; none when it is dropped. `values` is scratch space.
std::optional<Candidate> evaluate(const Search& search, Signal signal,
                                  std::vector<std::pair<size_t, double>>& values) {
  auto map = codec::bit_map(signal, search.len);
  if (!map) return std::nullopt;
  bool active = false;
  size_t last_byte = 0;
  for (const codec::BitPos& p : *map) {
    active = active || search.changes[p.pos] != 0;
    last_byte = std::max<size_t>(last_byte, p.pos / 8);
  }
  if (!active) return std::nullopt;

  values.clear();
  for (size_t t : search.thinned) {
    const size_t seq = search.valid[t];
    const Frame& f = search.log.frames[seq];
    // A shorter payload cannot hold the bits; the decoder would refuse it.
    if (f.data.size() <= last_byte) continue;
    if (auto s = sample_signal(signal, f, seq)) values.emplace_back(seq, s->value);
  }
  const size_t n = values.size();
  if (n < 3) return std::nullopt;
  double lo = values[0].second, hi = values[0].second;
  uint64_t changed = 0, up = 0, down = 0;
  double travel = 0;
  for (size_t k = 0; k < n; ++k) {
    lo = std::min(lo, values[k].second);
    hi = std::max(hi, values[k].second);
    if (k == 0) continue;
    const double d = values[k].second - values[k - 1].second;
    if (d != 0) ++changed;
    if (d > 0) ++up;
    if (d < 0) ++down;
    travel += std::fabs(d);
  }
  if (lo == hi) return std::nullopt;

  const double steps = static_cast<double>(n - 1);
  const double c = static_cast<double>(changed);
  const double a = travel / steps / (hi - lo);
  Candidate out;
  out.score = 100 * (0.3 * std::min(c / steps, 0.5) +
                     0.2 * static_cast<double>(std::max(up, down)) / std::max(c, 1.0) +
                     0.65 * std::min(1.0, std::max(0.0, 1 - a)));
  out.activity = c / steps;
  out.min = lo;
  out.max = hi;
  out.samples = n;
  const size_t step = (n + kCandidatePreview - 1) / kCandidatePreview;
  for (size_t k = 0; k < n; k += step) {
    const size_t seq = values[k].first;
    out.preview.push_back({seq, search.log.frames[seq].us, values[k].second});
  }
  signal.name = candidate_name(signal);
  out.field = std::move(signal);
  return out;
}

// The candidates of start bits [first, last), in enumeration order, kept to the best
// kMaxCandidates.
std::vector<Candidate> search_range(const Search& search, size_t first, size_t last) {
  std::vector<Candidate> list;
  std::vector<std::pair<size_t, double>> values;
  values.reserve(search.thinned.size());
  auto consider = [&](Signal s) {
    if (auto c = evaluate(search, std::move(s), values)) {
      list.push_back(std::move(*c));
      if (list.size() == kListBound) cut(list);
    }
  };
  for (size_t s = first; s < last; ++s) {
    const auto start = static_cast<uint16_t>(s);
    for (uint8_t bits : kLengths) {
      if (bits == 1) {
        consider(candidate_signal(start, 1, true, false));
        continue;
      }
      for (bool little : {true, false})
        for (bool is_signed : {false, true})
          consider(candidate_signal(start, bits, little, is_signed));
    }
  }
  cut(list);
  return list;
}

std::vector<Candidate> search_candidates(const Search& search) {
  const size_t starts = std::min(search.len * 8, kStartBits);
  if (starts == 0) return {};
  // Contiguous ranges of start bits, merged back in their order.
  const size_t ranges = std::min(starts, 4 * worker_count(starts));
  std::vector<std::vector<Candidate>> found(ranges);
  run_each(ranges, [&](size_t r) {
    found[r] = search_range(search, starts * r / ranges, starts * (r + 1) / ranges);
  });
  std::vector<Candidate> all;
  for (auto& part : found)
    for (Candidate& c : part) all.push_back(std::move(c));
  cut(all);
  return all;
}

// ---- reply ----

json::Value counts_json(const uint64_t* counts, size_t n) {
  json::Array out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) out.emplace_back(counts[i]);
  return json::Value(std::move(out));
}

json::Value candidate_json(const Candidate& c) {
  json::Array preview;
  preview.reserve(c.preview.size());
  for (const CandidateSample& s : c.preview) {
    json::Value p = json::Value::object();
    p["seq"] = json::Value(s.seq);
    p["us"] = json::Value(s.us);
    p["value"] = json::Value(s.value);
    preview.push_back(std::move(p));
  }
  json::Value out = json::Value::object();
  out["field"] = write_signal_json(c.field);
  out["score"] = json::Value(c.score);
  out["min"] = json::Value(c.min);
  out["max"] = json::Value(c.max);
  out["activity"] = json::Value(c.activity);
  out["preview"] = json::Value(std::move(preview));
  out["samples"] = json::Value(c.samples);
  return out;
}

}  // namespace

std::optional<CandidateSample> sample_signal(const Signal& candidate, const Frame& frame,
                                             uint64_t seq) {
  auto value = codec::decode_value(candidate, frame.data.span());
  if (!value || !std::isfinite(*value)) return std::nullopt;
  return CandidateSample{seq, frame.us, *value};
}

Result<json::Value> discover_signals(const formats::Log& log, const Key& key, uint64_t from,
                                     uint64_t to) {
  KV_CHECK(check_stored_key(key));
  if (to < from) return fail("分析区间无效");
  std::vector<size_t> valid;
  size_t len = 0;
  if (auto it = log.index.find(key); it != log.index.end()) {
    for (size_t i : it->second) {
      const Frame& f = log.frames[i];
      if (f.error || f.remote() || f.us < from || f.us > to) continue;
      valid.push_back(i);
      len = std::max(len, f.data.size());
    }
  }
  if (valid.size() < 3) return fail("至少需要同一报文的三个有效样本");

  const ByteStats bytes = byte_stats(log, valid, len);
  const BitStats bits = bit_stats(bytes, len);
  const size_t step = (valid.size() + kMaxDiscoverySamples - 1) / kMaxDiscoverySamples;
  std::vector<size_t> thinned;
  for (size_t k = 0; k < valid.size(); k += step) thinned.push_back(k);
  const std::vector<Candidate> candidates =
      search_candidates(Search{log, valid, thinned, len, bits.changes});

  json::Array byte_list, bit_list, candidate_list;
  for (size_t i = 0; i < len; ++i) {
    json::Value b = json::Value::object();
    b["index"] = json::Value(static_cast<uint64_t>(i));
    b["count"] = json::Value(bits.count[i * 8]);
    b["histogram"] = counts_json(&bytes.values[i * 256], 256);
    byte_list.push_back(std::move(b));
  }
  for (size_t i = 0; i < len * 8; ++i) {
    json::Value b = json::Value::object();
    b["index"] = json::Value(static_cast<uint64_t>(i));
    b["ones"] = json::Value(bits.ones[i]);
    b["count"] = json::Value(bits.count[i]);
    b["changes"] = json::Value(bits.changes[i]);
    bit_list.push_back(std::move(b));
  }
  for (const Candidate& c : candidates) candidate_list.push_back(candidate_json(c));
  json::Value out = json::Value::object();
  out["key"] = write_key_json(key);
  out["count"] = json::Value(static_cast<uint64_t>(valid.size()));
  out["sampled"] = json::Value(static_cast<uint64_t>(thinned.size()));
  out["bytes"] = json::Value(std::move(byte_list));
  out["bits"] = json::Value(std::move(bit_list));
  out["candidates"] = json::Value(std::move(candidate_list));
  return out;
}

}  // namespace kv::workspace
