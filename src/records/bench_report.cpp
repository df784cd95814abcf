#include "records/bench_report.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace kv {

// ---- the bounded file source ----

BoundedFileSource::BoundedFileSource(int fd, uint64_t limit, std::string over)
    : fd_(fd), buf_(new char[kBufferSize]), limit_(limit), over_(std::move(over)) {}

BoundedFileSource::BoundedFileSource(BoundedFileSource&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)),
      buf_(std::move(o.buf_)),
      pos_(o.pos_),
      len_(o.len_),
      limit_(o.limit_),
      pulled_(o.pulled_),
      done_(o.done_),
      over_(std::move(o.over_)),
      failure_(std::move(o.failure_)) {}

BoundedFileSource& BoundedFileSource::operator=(BoundedFileSource&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(o.fd_, -1);
    buf_ = std::move(o.buf_);
    pos_ = o.pos_;
    len_ = o.len_;
    limit_ = o.limit_;
    pulled_ = o.pulled_;
    done_ = o.done_;
    over_ = std::move(o.over_);
    failure_ = std::move(o.failure_);
  }
  return *this;
}

BoundedFileSource::~BoundedFileSource() {
  if (fd_ >= 0) ::close(fd_);
}

Result<BoundedFileSource> BoundedFileSource::open(const std::string& path, uint64_t limit, std::string over) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(json::os_error_text(errno));
  return BoundedFileSource(fd, limit, std::move(over));
}

bool BoundedFileSource::fill() {
  pos_ = len_ = 0;
  if (done_) return false;
  // Never ask for more than one byte past the bound: that byte alone proves the file too large.
  uint64_t room = limit_ - pulled_;
  size_t want = room >= kBufferSize ? kBufferSize : static_cast<size_t>(room) + 1;
  for (;;) {
    ssize_t n = ::read(fd_, buf_.get(), want);
    if (n > 0) {
      pulled_ += static_cast<uint64_t>(n);
      len_ = static_cast<size_t>(n);
      if (pulled_ > limit_) {
        // The bytes up to the bound still count; the input ends after them.
        len_ -= 1;
        failure_ = Error(over_);
        done_ = true;
      }
      return len_ > 0;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) failure_ = Error(json::os_error_text(errno));
    done_ = true;
    return false;
  }
}

int BoundedFileSource::next() {
  if (pos_ == len_ && !fill()) return -1;
  return static_cast<unsigned char>(buf_[pos_++]);
}

std::string_view BoundedFileSource::chunk() {
  if (pos_ == len_ && !fill()) return {};
  std::string_view c(buf_.get() + pos_, len_ - pos_);
  pos_ = len_;
  return c;
}

// ---- reading ----

Result<live_test::Row> read_row_json(const json::Value& v) { return records::read_json<live_test::Row>(v); }

Result<live_test::Report> read_report_text(std::string_view text) {
  return records::read_document<live_test::Report>(text);
}

Result<live_test::Report> read_report_file(const std::string& path, uint64_t limit) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail(json::os_error_text(errno));
  if (S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) > limit)
    return fail(std::string(live_test::kReportTooLarge));

  BoundedFileSource src = KV_TRY(BoundedFileSource::open(path, limit, std::string(live_test::kReportTooLarge)));
  json::Reader<BoundedFileSource> r{std::move(src)};
  auto report = read_report_json(r);
  Result<void> end = report ? r.end() : Result<void>();
  // Past the bound every later fault is only a symptom of the cut.
  if (const Error* f = r.source().failure()) return fail(*f);
  if (!report) return fail(std::move(report).error());
  KV_CHECK(end);
  return report;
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
std::string report_file_text(const live_test::Report& r) { return json::to_pretty(write_report_json(r)); }

}  // namespace kv
