#include "workspace/view.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include "db/codec.h"
#include "records/frame_forms.h"
#include "records/hex.h"
#include "workspace/filter.h"

namespace kv::workspace {

// ---- marked ranges ----

RangeMarks::RangeMarks(std::span<const Mark> marks) {
  std::vector<std::pair<uint64_t, uint64_t>> ranges;
  for (const Mark& m : marks)
    if (m.end >= 0) ranges.emplace_back(m.us, static_cast<uint64_t>(m.end));
  std::sort(ranges.begin(), ranges.end());
  uint64_t running = 0;
  for (const auto& [us, end] : ranges) {
    running = std::max(running, end);
    starts_.push_back(us);
    max_end_.push_back(running);
  }
}

bool RangeMarks::between(uint64_t a, uint64_t b) const {
  if (starts_.empty()) return false;
  const uint64_t t1 = std::min(a, b), t2 = std::max(a, b);
  // Among the marks that start at or before t2, does any end at or after t1?
  const size_t n =
      static_cast<size_t>(std::upper_bound(starts_.begin(), starts_.end(), t2) - starts_.begin());
  return n > 0 && max_end_[n - 1] >= t1;
}

namespace {

// One message's share of a rebuild: its frames in [begin, end) of its index list.
struct Walk {
  const Key* key = nullptr;
  const std::vector<uint32_t>* indices = nullptr;
  MessageMatcher matcher;
  size_t begin = 0, end = 0;
  // results
  uint64_t hits = 0;
  PeriodStats stats;
};

struct Rebuild {
  const formats::Log& log;
  const FrameView& view;
  const RangeMarks& marks;
  RowMode layout = RowMode::Frames;
  bool masked = false;
  uint64_t first = 0;               // S: flags[i - first] marks a row
  std::vector<uint8_t>& flags;      // Frames and Changes
  std::vector<uint64_t>& previous;  // Changes

  bool changed(const Frame& p, const Frame& f, const Mask* mask) const {
    const size_t len = f.data.size();
    if (len != p.data.size()) return true;
    for (size_t i = 0; i < len; ++i) {
      uint8_t d = static_cast<uint8_t>(f.data[i] ^ p.data[i]);
      if (mask && i < mask->size()) d = static_cast<uint8_t>(d & ~(*mask)[i]);
      if (d) return true;
    }
    return false;
  }

  void run(Walk& w) const {
    const auto& frames = log.frames;
    const Mask* mask = nullptr;
    if (layout == RowMode::Changes && masked) {
      if (auto it = view.effective.find(*w.key); it != view.effective.end()) mask = &it->second;
    }
    bool have_prev = false;
    size_t prev = 0;
    PeriodStats& ps = w.stats;
    for (size_t j = w.begin; j < w.end; ++j) {
      const size_t i = (*w.indices)[j];
      const Frame& f = frames[i];
      const bool invalid = f.error || f.remote() || !f.original();
      if (layout == RowMode::Changes && invalid) {
        have_prev = false;
        ps.count = 0;
      }
      if (!frame_matches(w.matcher, f)) continue;
      ++w.hits;
      if (layout == RowMode::Frames) {
        flags[i - first] = 1;
        continue;
      }
      if (layout == RowMode::Changes && invalid) continue;
      if (have_prev) {
        const Frame& p = frames[prev];
        if (p.us <= f.us && !marks.between(p.us, f.us)) {
          if (layout == RowMode::Changes && changed(p, f, mask)) {
            previous[i] = prev;
            flags[i - first] = 1;
          }
          if (p.original() && f.original()) {
            const uint64_t d = f.us - p.us;
            ps.min = std::min(ps.min, d);
            ps.max = std::max(ps.max, d);
            ps.sum += d;
            ++ps.intervals;
          }
        }
      }
      have_prev = true;
      prev = i;
      ++ps.count;
      ps.last = i;
    }
  }
};

// Below this many frames to walk, one thread does it all.
constexpr size_t kParallelWork = size_t{1} << 16;

void run_walks(const Rebuild& r, std::vector<Walk>& walks) {
  size_t work = 0;
  for (const Walk& w : walks) work += w.end - w.begin;
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const size_t threads = std::min<size_t>({cores, walks.size(), 8});
  if (work < kParallelWork || threads < 2) {
    for (Walk& w : walks) r.run(w);
    return;
  }
  // Largest messages first, handed out one at a time; every walk writes only its own results and
  // the flag and partner entries of its own frames.
  std::vector<size_t> order(walks.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return walks[a].end - walks[a].begin > walks[b].end - walks[b].begin;
  });
  std::atomic<size_t> next{0};
  {
    std::vector<std::jthread> pool;
    pool.reserve(threads);
    for (size_t t = 0; t < threads; ++t) {
      pool.emplace_back([&] {
        for (size_t k; (k = next.fetch_add(1)) < order.size();) r.run(walks[order[k]]);
      });
    }
  }
}

}  // namespace

Result<void> update_view(FrameView& view, const formats::Log& log, const Db& db,
                         const Filter& filter, uint64_t limit) {
  const uint64_t n = std::min<uint64_t>(limit, log.frames.size());
  const RowMode mode = row_mode(filter);
  const bool same = view.filter && *view.filter == filter;
  if (same && view.considered == n) return {};
  const uint64_t s = (mode == RowMode::Frames && same && view.considered < n) ? view.considered : 0;

  if (mode == RowMode::Frames && is_empty_filter(filter)) {
    view.stats.clear();
    view.previous.clear();
    view.rows.resize(std::min<uint64_t>(s, view.rows.size()));
    view.rows.reserve(n);
    for (uint64_t i = s; i < n; ++i) view.rows.push_back(i);
    view.hits = n;
    view.filter = filter;
    view.considered = n;
    return {};
  }

  const CompiledFilter compiled = KV_TRY(compile_filter(filter));

  view.previous.clear();
  if (mode == RowMode::Changes) view.previous.assign(n, kNoFrame);
  if (s == 0) {
    view.rows.clear();
    view.stats.clear();
    view.hits = 0;
  }

  std::vector<Walk> walks;
  for (const auto& [key, indices] : log.index) {
    auto matcher = match_message(compiled, db, key);
    if (!matcher) continue;
    Walk w;
    w.key = &key;
    w.indices = &indices;
    w.matcher = std::move(*matcher);
    w.begin =
        static_cast<size_t>(std::lower_bound(indices.begin(), indices.end(), s) - indices.begin());
    w.end =
        static_cast<size_t>(std::lower_bound(indices.begin(), indices.end(), n) - indices.begin());
    if (w.begin < w.end) walks.push_back(std::move(w));
  }

  const RangeMarks marks(log.events);
  std::vector<uint8_t> flags;
  if (mode != RowMode::Messages) flags.assign(n - s, 0);
  const Rebuild rebuild{log, view, marks, mode, filter.masked, s, flags, view.previous};
  run_walks(rebuild, walks);

  for (const Walk& w : walks) view.hits += w.hits;
  if (mode == RowMode::Messages) {
    for (const Walk& w : walks) {
      if (w.stats.count == 0) continue;
      view.rows.push_back(w.stats.last);
      view.stats[*w.key] = w.stats;
    }
  } else {
    // The flags are in frame order, so the appended rows follow the log order.
    for (size_t k = 0; k < flags.size(); ++k)
      if (flags[k]) view.rows.push_back(s + k);
  }
  view.filter = filter;
  view.considered = n;
  return {};
}

json::Value frame_row(const FrameView& view, const formats::Log& log, const Db& db, uint64_t seq) {
  const Frame& f = log.frames[seq];
  json::Object row;
  row["seq"] = json::Value(seq);
  row["us"] = json::Value(f.us);
  row["key"] = write_key_json(f.key);
  row["dir"] = json::Value(dir_name(f.dir));
  row["fd"] = json::Value(f.fd);
  row["error"] = json::Value(f.error);
  row["remote"] = f.remote() ? json::Value(unsigned{*f.remote()}) : json::Value();
  if (f.remote()) {
    row["dlc"] = json::Value(unsigned{*f.remote()});
  } else if (auto dlc = dlc_from_len(f.data.size())) {
    row["dlc"] = json::Value(unsigned{*dlc});
  } else {
    row["dlc"] = json::Value();
  }
  row["data"] = json::Value(hex_bytes(f.data.span()));
  row["timed"] = json::Value(f.original().has_value());
  const Message* m = codec::find_message(db.messages, f.key);
  row["name"] = m ? json::Value(m->name) : json::Value();

  const RowMode layout = view.filter ? row_mode(*view.filter) : RowMode::Frames;
  if (layout == RowMode::Changes && seq < view.previous.size() && view.previous[seq] != kNoFrame) {
    const uint64_t p_index = view.previous[seq];
    const Frame& p = log.frames[p_index];
    const Mask* mask = nullptr;
    if (view.filter->masked) {
      if (auto it = view.effective.find(f.key); it != view.effective.end()) mask = &it->second;
    }
    json::Array diff;
    diff.reserve(f.data.size());
    for (size_t i = 0; i < f.data.size(); ++i) {
      uint8_t d = static_cast<uint8_t>(f.data[i] ^ (i < p.data.size() ? p.data[i] : 0));
      if (mask && i < mask->size()) d = static_cast<uint8_t>(d & ~(*mask)[i]);
      diff.emplace_back(unsigned{d});
    }
    row["diff"] = json::Value(std::move(diff));
    row["previous"] = json::Value(p_index);
  }
  if (auto it = view.stats.find(f.key); it != view.stats.end()) {
    const PeriodStats& ps = it->second;
    row["count"] = json::Value(ps.count);
    if (ps.intervals > 0) {
      row["period"] =
          json::Value(static_cast<double>(ps.sum) / static_cast<double>(ps.intervals) / 1000.0);
      row["jitter"] = json::Value(static_cast<double>(ps.max - ps.min) / 1000.0);
    }
  } else if (seq > 0 && f.original() && log.frames[seq - 1].original()) {
    const uint64_t before = log.frames[seq - 1].us;
    const double ms = f.us >= before ? static_cast<double>(f.us - before) / 1000.0
                                     : -static_cast<double>(before - f.us) / 1000.0;
    row["interval"] = json::Value(ms);
  }
  return json::Value(std::move(row));
}

json::Value mask_rows(const FrameView& view, const formats::Log& log, const Db& db, uint64_t start,
                      uint64_t size, std::optional<uint64_t> focus, std::optional<uint64_t> time) {
  const auto& rows = view.rows;
  const uint64_t count = rows.size();
  const uint64_t half = size / 2;
  const RowMode layout = view.filter ? row_mode(*view.filter) : RowMode::Frames;
  const auto& frames = log.frames;
  auto us_of = [&](uint64_t row) { return frames[rows[row]].us; };

  std::optional<uint64_t> pos;
  if (time) {
    if (count > 0) {
      if (layout == RowMode::Messages || log.out_of_order) {
        uint64_t best = 0, best_d = UINT64_MAX;
        for (uint64_t r = 0; r < count; ++r) {
          const uint64_t us = us_of(r);
          const uint64_t d = us > *time ? us - *time : *time - us;
          if (d < best_d) {
            best_d = d;
            best = r;
          }
        }
        pos = best;
      } else {
        auto it = std::upper_bound(rows.begin(), rows.end(), *time,
                                   [&](uint64_t t, uint64_t i) { return t < frames[i].us; });
        pos = it == rows.begin() ? 0 : static_cast<uint64_t>(it - rows.begin()) - 1;
      }
    }
    start = pos && *pos > half ? *pos - half : 0;
  } else if (focus) {
    if (layout == RowMode::Messages) {
      if (*focus < frames.size()) {
        const Key& key = frames[*focus].key;
        for (uint64_t r = 0; r < count; ++r) {
          if (frames[rows[r]].key == key) {
            pos = r;
            break;
          }
        }
      }
    } else {
      auto it = std::lower_bound(rows.begin(), rows.end(), *focus);
      if (it != rows.end() && *it == *focus) pos = static_cast<uint64_t>(it - rows.begin());
    }
    start = pos && *pos > half ? *pos - half : 0;
  }

  json::Array page;
  const uint64_t take = std::min(size, kMaxPageRows);
  for (uint64_t r = start; r < count && r - start < take; ++r)
    page.push_back(frame_row(view, log, db, rows[r]));

  json::Object reply;
  reply["rows"] = json::Value(std::move(page));
  reply["start"] = json::Value(start);
  reply["count"] = json::Value(count);
  reply["hits"] = json::Value(view.hits);
  if (view.baseline) {
    reply["baseline"] =
        json::Value(json::Array{json::Value(unsigned{view.baseline->channel}),
                                json::Value(view.baseline->from), json::Value(view.baseline->to)});
  } else {
    reply["baseline"] = json::Value();
  }
  reply["hasMasks"] = json::Value(!view.effective.empty() || view.baseline.has_value());
  reply["pos"] = pos ? json::Value(*pos) : json::Value();
  reply["seq"] = pos && *pos < count ? json::Value(rows[*pos]) : json::Value();
  return json::Value(std::move(reply));
}

}  // namespace kv::workspace
