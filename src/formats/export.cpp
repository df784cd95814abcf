#include "formats/export.h"

#include "formats/asc_writer.h"
#include "formats/atomic_file.h"
#include "formats/blf.h"
#include "formats/formats.h"
#include "formats/frame_csv.h"
#include "json/writer.h"
#include "records/sequence_forms.h"

namespace kv::formats {

Result<void> write_text_file(const std::string& path, std::string_view bytes) {
  return write_atomic(path, [&](ByteSink& sink) {
    sink.write(bytes);
    return sink.status();
  });
}

Result<void> write_json_file(const std::string& path, const json::Value& value) {
  return write_atomic(path, [&](ByteSink& sink) {
    sink.write(json::to_pretty(value));
    return sink.status();
  });
}

Result<void> write_snapshot_file(const std::string& path, const sequence::Snapshot& snapshot) {
  return write_atomic(path, [&](ByteSink& sink) { return write_snapshot_json(sink, snapshot); });
}

Result<void> export_report(const std::string& path, const json::Value& report,
                           const json::Value& arg) {
  if (path.empty()) return fail("请选择 JSON 或 CSV");
  return write_atomic(path, [&](ByteSink& sink) -> Result<void> {
    if (name_ends_with(path, ".json")) {
      sink.write(json::to_pretty(report));
      return sink.status();
    }
    if (name_ends_with(path, ".csv")) {
      const json::Value* csv = arg.find("csv");
      if (!csv || !csv->is_string() || csv->as_string().empty()) return fail("报告内容为空");
      sink.write("\xEF\xBB\xBF");
      sink.write(csv->as_string());
      return sink.status();
    }
    return fail("请选择 JSON 或 CSV");
  });
}

std::pair<uint64_t, uint64_t> export_window(const json::Value& arg) {
  uint64_t from = 0, to = UINT64_MAX;
  if (const json::Value* v = arg.find("from"); v && v->is_uint()) from = v->as_uint();
  if (const json::Value* v = arg.find("to"); v && v->is_uint()) to = v->as_uint();
  return {from, to};
}

Result<void> export_frames(const json::Value& arg, const Log& log, uint64_t from, uint64_t to,
                           const std::vector<Message>& messages) {
  const json::Value* p = arg.find("path");
  if (!p || !p->is_string()) return fail("未选择文件");
  const std::string& path = p->as_string();
  return write_atomic(path, [&](ByteSink& sink) -> Result<void> {
    if (name_ends_with(path, ".blf")) return write_blf(log.frames, sink, from, to);
    if (name_ends_with(path, ".csv")) return write_frames(log, sink, from, to, &messages);
    return write_frames(log, sink, from, to);
  });
}

}  // namespace kv::formats
