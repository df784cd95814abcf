/*
 * Decides what a `verify` call does and writes the report of a smoke run. plan_verify has no side
 * effects: it returns a plan, which the caller carries out. Outside a smoke run it refuses before
 * looking at the name.
 */
#include "shell/smoke.h"

#include <fcntl.h>
#include <sys/resource.h>

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "core/os.h"
#include "core/sink.h"
#include "json/writer.h"

namespace kv::shell {

namespace {

constexpr std::array<std::string_view, 35> kPages{
    "analysis", "filters",  "resources", "comparison", "expressions", "multibus", "aligned",
    "timing",   "bitTiming", "busOff",   "recovery",   "probe",       "pcanScan", "pcanListen",
    "remote",   "bitError", "bitFd",     "drift",      "merge",       "suite",    "range",
    "nodes",    "million",  "plan",      "steps",      "dual",        "sync",     "attributes",
    "mux",      "editor",   "simulation", "test",      "database",    "transmit", "settings"};

}  // namespace

std::span<const std::string_view> smoke_pages() { return kPages; }

bool is_page_name(std::string_view name) {
  return std::find(kPages.begin(), kPages.end(), name) != kPages.end();
}

VerifyPlan plan_verify(bool smoke, std::string_view name) {
  VerifyPlan p;
  if (!smoke) {
    // The step stays at its default, Refuse, so setting the text is enough.
    p.error = "仅测试构建进程可用";
    return p;
  }
  if (name == "done" || name == "failed") {
    p.step = VerifyPlan::Step::Finish;
    p.exit_code = name == "done" ? 0 : 1;
    return p;
  }
  // The name becomes part of a file name, so it must match an entry of kPages exactly: "timing"
  // gives "timing.png", "Timing" is refused.
  if (is_page_name(name)) {
    p.step = VerifyPlan::Step::Capture;
    p.image = fmt::format("{}.png", name);
    return p;
  }
  p.error = "无效页面";
  return p;
}

std::string capture_timeout_text() {
  return fmt::format("页面图像在 {} 秒内没有结果", kCaptureSeconds);
}

std::optional<uint64_t> peak_resident_bytes() {
  rusage usage{};
  // A peak of zero counts as unknown, like a failed call.
  if (getrusage(RUSAGE_SELF, &usage) != 0 || usage.ru_maxrss <= 0) return std::nullopt;
  return static_cast<uint64_t>(usage.ru_maxrss) * 1024u;  // Linux reports KiB
}

Result<void> write_smoke_report(const std::string& path, json::Value report,
                                std::optional<uint64_t> peak) {
  // A report of another kind, such as null, gives way to an empty object, so the peak can be
  // stored under its key.
  if (!report.is_object()) report = json::Value::object();
  if (peak) report["hostPeakBytes"] = *peak;
  const std::string text = json::to_compact(report);
  auto cannot_write = [&](std::string_view why) {
    return fail(fmt::format("无法写入 {} · {}", path, why));
  };
  auto fd = open_file_descriptor(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (!fd) return cannot_write(os_message(fd.error()));
  {
    FileSink sink(fd->get());
    sink.write(text);
    sink.flush();
    // Flushed first, so that a failure to write buffered text shows up in this check.
    if (sink.failed()) return cannot_write(sink.status().error().joined());
  }
  // The sink is gone by now, and close has its own check because a file system may report a failed
  // write only there.
  if (int err = fd->close()) return cannot_write(os_message(err));
  return {};
}

}  // namespace kv::shell
