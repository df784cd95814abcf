#include "bench/scripting.h"

#include <limits>
#include <string>

#include "bench/bench.h"
#include "records/frame_check.h"
#include "records/hex.h"

namespace kv::bench {

namespace {

using script::Value;

constexpr uint64_t kMaxIntervalMs = 60'000;
constexpr uint64_t kScriptWindowUs = 1'000'000;

Result<Value> int_value(uint64_t v) {
  if (v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
    return fail("数值超出脚本整数范围");
  return Value(static_cast<int64_t>(v));
}

// The frame's JSON form as script values, built directly (the tick does this for every frame).
Result<Value> frame_value(const Frame& f) {
  std::vector<Value> data;
  data.reserve(f.data.size());
  for (uint8_t byte : f.data) data.emplace_back(int64_t{byte});
  std::vector<std::pair<std::string, Value>> m;
  m.reserve(11);
  m.emplace_back("brs", Value(f.brs));
  m.emplace_back("data", Value::array(std::move(data)));
  m.emplace_back("dir", Value::text(std::string_view(dir_name(f.dir))));
  m.emplace_back("error", Value(f.error));
  m.emplace_back("fd", Value(f.fd));
  m.emplace_back("key", Value::map({{"channel", Value(int64_t{f.key.channel})},
                                    {"extended", Value(f.key.extended)},
                                    {"id", Value(int64_t{f.key.id})}}));
  m.emplace_back("original", f.original() ? KV_TRY(int_value(*f.original())) : Value());
  if (f.remote()) m.emplace_back("remote", Value(int64_t{*f.remote()}));
  m.emplace_back("source", Value::text(f.source.view()));
  m.emplace_back("us", KV_TRY(int_value(f.us)));
  return Value::map(std::move(m));
}

// The entry of `key`, which the map has.
Value& entry(script::MapBlock& m, std::string_view key) {
  bool found = false;
  return m.entries[m.lower_bound(key, found)].value;
}

void set_entry(script::MapBlock& m, std::string_view key, Value v) {
  Value& e = entry(m, key);
  m.deep -= e.sizes();
  e = std::move(v);
  m.deep += e.sizes();
}

// Changes the map `v` in place (a copy first when it is shared), keeping `outer`'s totals right.
template <class Change> void change_map(script::MapBlock& outer, Value& v, Change change) {
  outer.deep -= v.sizes();
  size_t copied = 0;
  change(script::Mut::map(v, copied));
  outer.deep += v.sizes();
}

void build_shape(EventShape& s) {
  s.frame = frame_value(Frame{}).value();
  s.event = Value::map({{"frame", Value()}, {"kind", Value()}, {"ms", Value()}});
  s.dirs[0] = Value::text(std::string_view("Rx"));
  s.dirs[1] = Value::text(std::string_view("Tx"));
  s.dirs[2] = Value::text(std::string_view("?"));
  s.kinds[0] = Value::text(std::string_view("start"));
  s.kinds[1] = Value::text(std::string_view("tick"));
  s.kinds[2] = Value::text(std::string_view("frame"));
}

Value kind_value(EventShape& s, std::string_view kind) {
  if (kind == "start") return s.kinds[0];
  if (kind == "tick") return s.kinds[1];
  if (kind == "frame") return s.kinds[2];
  return Value::text(kind);
}

// Sets the frame map's values from `f`.
Result<void> fill_frame(EventShape& s, script::MapBlock& m, const Frame& f) {
  change_map(m, entry(m, "key"), [&](script::MapBlock& k) {
    set_entry(k, "channel", Value(int64_t{f.key.channel}));
    set_entry(k, "extended", Value(f.key.extended));
    set_entry(k, "id", Value(int64_t{f.key.id}));
  });
  Value& data = entry(m, "data");
  m.deep -= data.sizes();
  size_t copied = 0;
  script::ArrayBlock& a = script::Mut::array(data, copied);
  a.items.resize(f.data.size());
  for (size_t i = 0; i < f.data.size(); ++i) a.items[i] = Value(int64_t{f.data[i]});
  a.deep = script::Sizes{};
  a.deep.elements = a.items.size();
  m.deep += data.sizes();
  if (!s.source.shares_with(f.source) || s.source_text.is_unit()) {
    s.source = f.source;
    s.source_text = Value::text(f.source.view());
  }
  set_entry(m, "brs", Value(f.brs));
  set_entry(m, "dir", s.dirs[static_cast<size_t>(f.dir) % 3]);
  set_entry(m, "error", Value(f.error));
  set_entry(m, "fd", Value(f.fd));
  set_entry(m, "original", f.original() ? KV_TRY(int_value(*f.original())) : Value());
  set_entry(m, "source", s.source_text);
  set_entry(m, "us", KV_TRY(int_value(f.us)));
  return {};
}

Result<void> emit_frame(Emitted& out, const SharedText& source, std::span<const Value> args) {
  const std::optional<int64_t> channel = script::as_int(args[0]);
  const std::optional<int64_t> id = script::as_int(args[1]);
  if (!channel || !id || *channel < 1 || *channel > 256 || *id < 0 || *id > 0x1FFFFFFF)
    return fail("脚本通道或 ID 无效");
  const std::optional<std::string_view> hex = script::as_text(args[2]);
  const std::optional<bool> extended = script::as_bool(args[3]);
  const std::optional<bool> fd = script::as_bool(args[4]);
  if (!hex || !extended || !fd) return fail("emit 参数应为 (通道, ID, HEX 文本, 扩展帧, FD)");
  Frame f;
  f.key = Key{static_cast<uint16_t>(*channel), static_cast<uint32_t>(*id), *extended};
  f.data = KV_TRY(parse_hex(*hex));
  f.fd = *fd;
  f.dir = Dir::Tx;
  f.source = source;
  KV_CHECK(check_frame(f));
  std::lock_guard l(out.mutex);
  if (out.frames.size() >= kMaxEmitsPerRun) return fail("每次回调最多发送 32 帧");
  out.frames.push_back(std::move(f));
  return {};
}

std::vector<Frame> take_emitted(Emitted& e) {
  std::lock_guard l(e.mutex);
  std::vector<Frame> out = std::move(e.frames);
  e.frames.clear();
  return out;
}

}  // namespace

Result<Value> script_event(std::string_view kind, uint64_t us, const Frame* frame) {
  return Value::map({{"frame", frame ? KV_TRY(frame_value(*frame)) : Value()},
                     {"kind", Value::text(kind)},
                     {"ms", KV_TRY(int_value(us / 1000))}});
}

Result<Value> script_event(EventShape& s, std::string_view kind, uint64_t us, const Frame* frame) {
  if (s.event.is_unit()) build_shape(s);
  // A remote request has one key more than the shape.
  if (frame && frame->remote()) return script_event(kind, us, frame);
  size_t copied = 0;
  script::MapBlock& m = script::Mut::map(s.event, copied);
  Value& frame_entry = entry(m, "frame");
  if (!frame) {
    set_entry(m, "frame", Value());
  } else {
    if (frame_entry.is_unit()) set_entry(m, "frame", s.frame);
    Result<void> filled;
    change_map(m, frame_entry, [&](script::MapBlock& fm) { filled = fill_frame(s, fm, *frame); });
    if (!filled) {
      s.event = Value();  // half filled: built afresh next time
      return std::unexpected(filled.error());
    }
  }
  set_entry(m, "kind", kind_value(s, kind));
  set_entry(m, "ms", KV_TRY(int_value(us / 1000)));
  return s.event;
}

Result<ScriptState> load_script(std::string_view source) {
  ScriptState s;
  s.emitted = std::make_shared<Emitted>();
  const SharedText emit_source("脚本");
  const script::HostFunction emit{"emit", 5,
                                  [emitted = s.emitted, emit_source](std::span<const Value> args) {
                                    return emit_frame(*emitted, emit_source, args);
                                  }};
  s.program = KV_TRY(script::compile(source, std::span(&emit, 1)));
  s.state = script::empty_map();
  return s;
}

Result<std::vector<Frame>> call_script(ScriptState& s, std::string_view kind, uint64_t us,
                                       const Frame* frame) {
  take_emitted(*s.emitted);
  auto stopped = [&](const Error& e) { return fail("脚本已停用 · " + e.joined(": ")); };
  Result<Value> event = script_event(*s.shape, kind, us, frame);
  if (!event) return stopped(event.error());
  Result<Value> next = script::run(*s.program, s.state, std::move(*event));
  if (!next) {
    take_emitted(*s.emitted);
    return stopped(next.error());
  }
  s.state = std::move(*next);
  ++s.runs;
  return take_emitted(*s.emitted);
}

uint64_t script_runs(const ScriptState& s) { return s.runs; }

Result<void> start_bench_script(BenchState& b, std::string_view source, uint64_t interval_ms,
                                std::optional<uint64_t> generation) {
  KV_CHECK(check_session(b, generation));
  if (b.script && !b.pending.empty()) return fail("请先等待待发队列清空或全停，再替换脚本");
  if (interval_ms < 1 || interval_ms > kMaxIntervalMs) return fail("脚本定时周期须为 1–60000 ms");
  if (source.size() > kMaxScriptBytes) return fail("脚本最多 64 KiB");
  ScriptState s = KV_TRY(load_script(source));
  const uint64_t now = bench_us(b);
  std::vector<Frame> frames = KV_TRY(call_script(s, "start", now, nullptr));
  for (const Frame& f : frames) KV_CHECK(check_bench_send(b, f));
  if (b.pending.size() + frames.size() > kPendingLimit) return fail("发送队列已满");
  b.script_interval_us = interval_ms * 1000;
  b.script_next_us = add_us(now, b.script_interval_us);
  b.script_window_us = now;
  b.script_window_count = static_cast<uint32_t>(frames.size());
  for (Frame& f : frames) enqueue_pending(b, now, std::move(f));
  b.script = std::make_shared<ScriptState>(std::move(s));
  return {};
}

Result<void> run_script_event(BenchState& b, std::string_view kind, uint64_t us,
                              const Frame* frame) {
  if (!b.script) return {};
  std::vector<Frame> frames = KV_TRY(call_script(*b.script, kind, us, frame));
  const uint64_t elapsed = us > b.script_window_us ? us - b.script_window_us : 0;
  if (elapsed > kScriptWindowUs - 1) {
    b.script_window_us = us;
    b.script_window_count = 0;
  }
  b.script_window_count += static_cast<uint32_t>(frames.size());
  if (b.script_window_count > kScriptRateLimit || b.pending.size() + frames.size() > kPendingLimit)
    return fail("脚本超出每秒 1000 帧或队列上限");
  for (const Frame& f : frames) KV_CHECK(check_bench_send(b, f));
  for (Frame& f : frames) enqueue_pending(b, us, std::move(f));
  return {};
}

}  // namespace kv::bench
