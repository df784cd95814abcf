#include "app/replies.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>

#include "app/retire.h"
#include "core/os.h"
#include "json/writer.h"
#include "records/db_forms.h"
#include "records/frame_forms.h"

namespace kv::app {

namespace {

bool is_regular_file(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);  // follows links; errors count as missing
}

}  // namespace

json::Value meta_json(const formats::Log& log) {
  uint64_t duration = log.latest_us;
  // The marks as their written text: a log may hold millions, and their tree would take some
  // forty bytes per byte of it.
  std::string events = "[";
  json::StringSink sink{events};
  for (const Mark& m : log.events) {
    duration = std::max(duration, m.us);
    if (m.cursor_b) duration = std::max(duration, *m.cursor_b);
    if (m.end > 0) duration = std::max(duration, static_cast<uint64_t>(m.end));
    if (events.size() > 1) events.push_back(',');
    json::write_compact(sink, write_mark_json(m));
  }
  events.push_back(']');
  std::set<uint16_t> channels;
  for (const auto& entry : log.index) channels.insert(entry.first.channel);
  json::Array ch;
  for (uint16_t c : channels) ch.emplace_back(unsigned{c});
  // Member by member: an initializer list would copy every mark once more.
  json::Value out = json::Value::object();
  out["channels"] = json::Value(std::move(ch));
  out["count"] = json::Value(static_cast<uint64_t>(log.frames.size()));
  out["duration"] = json::Value(duration);
  out["events"] = json::Value(json::RawText{std::move(events)});
  out["source"] = json::Value(log.name);
  return out;
}

json::Value meta_json(const Slate& slate) {
  json::Value out = meta_json(slate.workspace.log);
  if (slate.live.dropped > 0) out["dropped"] = json::Value(slate.live.dropped);
  return out;
}

json::Value assets_json(const Assets& assets) {
  json::Array logs;
  for (const Source& s : assets.logs) {
    logs.push_back(json::Object{{"count", json::Value(s.count)},
                                {"duration", json::Value(s.duration)},
                                {"missing", json::Value(s.asc.empty() && !is_regular_file(s.path))},
                                {"name", json::Value(s.name)},
                                {"path", json::Value(s.path)}});
  }
  json::Value out = json::Value::object();
  out["label"] = json::Value(assets.label);
  out["logs"] = json::Value(std::move(logs));
  return out;
}

json::Value workspace_json(const Slate& slate, bool review) {
  const Workspace& ws = slate.workspace;
  json::Value out = json::Value::object();
  out["meta"] = meta_json(slate);
  out["assets"] = assets_json(ws.assets);
  out["db"] = write_db_json_text(ws.db);
  json::Array missing;
  for (const auto& f : ws.db.files)
    if (!is_regular_file(f)) missing.emplace_back(f);
  out["missing"] = json::Value(std::move(missing));
  out["ui"] = ws.ui;
  out["title"] = json::Value(ws.title);
  out["review"] = json::Value(review);
  return out;
}

json::Value take_capture(AppState& state, Workspace workspace, bool review) {
  Slate fresh;
  fresh.workspace = std::move(workspace);
  std::swap(state.slate, fresh);
  // A large old slate is freed off this thread, which then hands its memory back.
  if (!retire(state, std::move(fresh))) release_free_memory();
  return workspace_json(state.slate, review);
}

void drain_capture(Slate& slate, engine::CaptureReceiver& queue) {
  // Taken in chunks, so the queue's lock is held briefly and the capture thread keeps offering.
  constexpr size_t kChunk = 4096;
  formats::Log& log = slate.workspace.log;
  std::vector<engine::Capture> chunk;
  chunk.reserve(kChunk);
  for (size_t moved = 0; moved < kDrainBatch;) {
    chunk.clear();
    const size_t n = queue.recv_many(chunk, std::min(kChunk, kDrainBatch - moved));
    for (engine::Capture& c : chunk) {
      if (auto* mark = std::get_if<Mark>(&c)) log.events.push_back(std::move(*mark));
      else formats::push_frame(log, std::move(std::get<Frame>(c)));
    }
    moved += n;
    if (n < kChunk) break;
  }
  if (bound_live_log(log, slate.live) > 0) {
    slate.view.filter.reset();
    slate.curves.clear();
  }
}

std::string value_text(const json::Value& v) { return json::to_compact(v); }

void resize_curves(Slate& slate, size_t n) { slate.curves.resize(n); }

void remove_source(Assets& assets, std::string_view path, uint16_t channel) {
  std::erase_if(assets.sources,
                [&](const Origin& o) { return o.path == path && o.channel == channel; });
}

}  // namespace kv::app
