#include "formats/export.h"

#include "core/atomic_file.h"
#include "core/text.h"
#include "formats/formats.h"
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
                           std::optional<std::string_view> csv) {
  if (path.empty()) return fail("请选择 JSON 或 CSV");
  return write_atomic(path, [&](ByteSink& sink) -> Result<void> {
    if (ends_with_lowered(path, ".json")) {
      sink.write(json::to_pretty(report));
      return sink.status();
    }
    if (ends_with_lowered(path, ".csv")) {
      if (!csv || csv->empty()) return fail("报告内容为空");
      sink.write("\xEF\xBB\xBF");
      sink.write(*csv);
      return sink.status();
    }
    return fail("请选择 JSON 或 CSV");
  });
}

Result<void> export_frames(const std::string& path, const Log& log, uint64_t from, uint64_t to,
                           const std::vector<Message>& messages) {
  return write_atomic(path, [&](ByteSink& sink) -> Result<void> {
    const LogFormatEntry* format = KV_TRY(export_format(path));
    return format->write(log, sink, from, to, messages);
  });
}

}  // namespace kv::formats
