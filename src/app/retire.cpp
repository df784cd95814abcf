#include "app/retire.h"

namespace kv::app {

size_t retire_weight(const formats::Log& log) { return log.frames.size() + log.events.size(); }

size_t retire_weight(const Workspace& ws) { return retire_weight(ws.log); }

size_t retire_weight(const Slate& slate) {
  size_t n = retire_weight(slate.workspace) + slate.view.rows.size() + slate.view.previous.size() +
             retire_weight(slate.comparison);
  for (const Curve& c : slate.curves) n += c.points.size();
  return n;
}

size_t retire_weight(const Comparison& c) {
  size_t n = 0;
  for (const workspace::OverlaySource& s : c.sources) n += s.series.points.size() + s.gaps.size();
  return n;
}

}  // namespace kv::app
