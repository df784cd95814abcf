// The smoke-test hook `verify`: which names it takes, what each one does, and the report file.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/error.h"
#include "json/value.h"

namespace kv::shell {

// The report of a finished smoke run, in the working directory.
inline constexpr std::string_view kSmokeReport = "smoke.json";
// How long a page image may take.
inline constexpr int kCaptureSeconds = 8;
// A smoke run that reaches neither "done" nor "failed" within this time ends with exit code 1.
inline constexpr int kSmokeWatchdogSeconds = 20 * 60;

// The reply of the native dialogs in smoke mode, where no one would answer them.
inline constexpr std::string_view kSmokeDialogRefused = "冒烟测试中不打开对话框";

// The 35 smoke pages, compared exactly.
std::span<const std::string_view> smoke_pages();
bool is_page_name(std::string_view name);

// What one `verify` call does.
struct VerifyPlan {
  enum class Step { Refuse, Finish, Capture } step = Step::Refuse;
  std::string error;  // Refuse: the reply text
  int exit_code = 0;  // Finish: 0 for "done", 1 for "failed"
  std::string image;  // Capture: "{name}.png"
};
VerifyPlan plan_verify(bool smoke, std::string_view name);

// The text of a capture that gave no result within the time limit or never started.
std::string capture_timeout_text();

// The process's peak resident size in bytes; none when the system does not say.
std::optional<uint64_t> peak_resident_bytes();

// Writes the report as compact JSON (no final newline), `hostPeakBytes` set to the peak when it
// is known and replaced when the report holds one; a plain create-or-truncate write through
// the buffered file sink (the report is a test harness's output, not a user's file).
Result<void> write_smoke_report(const std::string& path, json::Value report,
                                std::optional<uint64_t> peak);

}  // namespace kv::shell
