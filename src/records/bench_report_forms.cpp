#include "records/bench_report_forms.h"

#include <sys/stat.h>

#include <cerrno>
#include <utility>

#include "core/os.h"

namespace kv {

// ---- reading ----

Result<live_test::Report> read_report_text(std::string_view text) {
  return records::read_document<live_test::Report>(text);
}

Result<live_test::Report> read_report_file(const std::string& path, uint64_t limit) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    return std::unexpected(file_error(path, Error(os_message_numbered(errno))));
  if (S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) > limit)
    return fail(std::string(live_test::kReportTooLarge));

  json::FileSource src =
      KV_TRY(json::FileSource::open(path, {limit, std::string(live_test::kReportTooLarge)}));
  json::Reader<json::FileSource> r{std::move(src)};
  return records::read_whole_document<live_test::Report>(r);
}

Result<void> check_report(const live_test::Report& r) {
  if (r.version != live_test::kReportVersion || r.frames.size() > live_test::kMaxReportFrames ||
      r.rows.size() > live_test::kMaxReportRows)
    return fail(std::string(live_test::kReportInvalid));
  return {};
}

Result<live_test::Report> open_report_file(const std::string& path) {
  live_test::Report report = KV_TRY(read_report_file(path));
  KV_CHECK(check_report(report));
  return report;
}

// ---- writing ----

json::Value write_row_json(const live_test::Row& r) { return records::to_value(r); }
json::Value write_report_json(const live_test::Report& r) { return records::to_value(r); }
std::string report_file_text(const live_test::Report& r) {
  return json::to_pretty(write_report_json(r));
}

}  // namespace kv
