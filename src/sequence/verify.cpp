/*
 * Judges a saved run again from its own frames instead of taking its verdicts as given. Both
 * reading functions apply the same size limit and hand the snapshot to verify_snapshot, which
 * settles the rules for the whole report, moves the frames into a log and then sends the rows one
 * by one through Checker. Rows name their evidence by position in that log, so it has to be
 * complete and in time order before the first row is checked.
 */
#include "sequence/verify.h"

#include <set>
#include <utility>
#include <variant>

#include "core/visit.h"
#include "db/validate.h"
#include "engine/advance.h"
#include "engine/wire/probe.h"
#include "records/bench_report.h"
#include "records/frame_check.h"
#include "records/sequence_forms.h"
#include "sequence/channels.h"
#include "sequence/judge.h"
#include "sequence/report_files.h"
#include "sequence/runner.h"

namespace kv::sequence {
namespace {

constexpr uint64_t kLongestRunMs = 601'000;  // the longest case and the second after a deadline
// The reader refuses past the bounds checked here, with the same text.
static_assert(records::kSavedRunSteps == kMaxPlanSteps);
static_assert(records::kSavedRunFrames == engine::kEvidenceFrames);

SizeLimit report_limit() { return SizeLimit{kReportLimit, std::string(kReportTooLarge)}; }

bool known_status(std::string_view s) {
  return s == kPass || s == kFail || s == kSkip || s == kMissing || s == kCancel;
}

// Borrows the run, the database and the log, so verify_snapshot may move them out only after the
// last row is checked.
struct Checker {
  const Run& run;
  const Db& db;
  const formats::Log& evidence;

  const std::vector<Frame>& frames() const { return evidence.frames; }
  const Frame* frame_at(const std::optional<uint64_t>& seq) const {
    return seq && *seq < frames().size() ? &frames()[*seq] : nullptr;
  }
  bool gap_over(uint64_t from_ms, uint64_t to_ms) const {
    return range_mark_in(evidence.events, from_ms * 1000, to_ms * 1000) != nullptr;
  }

  // The bounds come first because the checks called further down index the log with these
  // positions directly.
  Result<void> row(const Step& step, const ResultRow& r) const {
    if (r.end < r.start || r.end > run.elapsed || (r.until && *r.until > kLongestCaseMs))
      return fail("无效步骤时间");
    if (r.seq && *r.seq >= frames().size()) return fail("缺少步骤证据");
    if (!known_status(r.status)) return fail("无效判定");
    if (r.matches.size() > 16) return fail("同步帧不存在");
    // Positions must rise strictly, which also bars repeats: 4, 7 is accepted, 4, 4 and 7, 4 are
    // not.
    for (size_t i = 0; i < r.matches.size(); ++i)
      if (r.matches[i] >= frames().size() || (i && r.matches[i] <= r.matches[i - 1]))
        return fail("同步帧不存在");
    const auto* probe = std::get_if<steps::Probe>(&step);
    if (!probe && r.proof) return fail("非位流步骤含有位流证据");
    if (probe && (r.status == kPass || r.status == kFail)) KV_CHECK(reproduce(*probe, r));
    const auto* sync = std::get_if<steps::Sync>(&step);
    // Matches are checked even when the step did not pass, so a partial set of responses still has
    // to fit the targets.
    if (sync && (r.status == kPass || !r.matches.empty())) KV_CHECK(sync_evidence(*sync, r));
    else if (!r.matches.empty()) return fail("非同步步骤包含多余证据");
    if (r.status != kPass) return {};
    return passed_row(step, r);
  }

  // The replay begins at the row's own start time, so its frames carry times that can be compared
  // directly with the saved ones.
  Result<void> reproduce(const steps::Probe& s, const ResultRow& r) const {
    auto again = engine::run_probe(s.probe, r.start);
    if (!again) {
      if (r.status == kFail && !r.proof && !r.seq) return {};
      return fail("位流报告无效");
    }
    if (!r.proof && r.status == kFail) {
      if (r.seq) return fail("位流报告无效");
      return {};
    }
    const engine::ProbeRun& p = *again;
    if (p.frames.empty()) return fail("位流报告无效");
    if (!r.seq || *r.seq < p.proof.selected) return fail("缺少位流报文");
    // The selected position counts within the probe's own frames, so subtracting it gives where
    // they begin in the log: seq 12 with selected 2 starts at 10. The test above keeps the
    // unsigned subtraction from wrapping.
    const uint64_t base = *r.seq - p.proof.selected;
    // The end time is the last frame rounded up to a whole millisecond, so 5001 us gives 6 and
    // 5000 us gives 5. The length test has to stand before std::equal, which would otherwise read
    // past the log.
    const bool same = r.proof == p.proof && r.detail == p.proof.summary &&
                      p.proof.passed == (r.status == kPass) &&
                      (p.frames.back().us + 999) / 1000 == r.end &&
                      base + p.frames.size() <= frames().size() &&
                      std::equal(p.frames.begin(), p.frames.end(),
                                 frames().begin() + static_cast<ptrdiff_t>(base));
    if (!same) return fail("位流断言与报告证据不符");
    return {};
  }

  Result<void> sync_evidence(const steps::Sync& s, const ResultRow& r) const {
    std::set<uint16_t> channels;
    for (uint64_t i : r.matches) {
      const Frame& f = frames()[i];
      // Inserting the channel fails on its second appearance, so two responses from one channel
      // are refused even if both fit a target.
      const bool ok =
          f.us >= r.start * 1000 && f.us <= r.end * 1000 && channels.insert(f.key.channel).second &&
          std::any_of(s.targets.begin(), s.targets.end(),
                      [&](const Target& t) { return target_matches(t, db.messages, f); });
      if (!ok) return fail("同步响应证据不符");
    }
    if (r.status != kPass) return {};
    // With more than one target and as many matches, front and back exist by the time the skew is
    // read. Matches rise in a time-ordered log, so those two are the earliest and the latest
    // response and their distance bounds the rest.
    const bool ok =
        s.targets.size() > 1 && r.matches.size() == s.targets.size() &&
        (r.matches.empty() ? !r.seq : r.seq == r.matches.back()) &&
        r.until == r.start + s.timeout && r.end <= *r.until && !gap_over(r.start, r.end) &&
        sync_skew_ms(frames()[r.matches.front()].us, frames()[r.matches.back()].us) <= s.skew;
    if (!ok) return fail("同步判定不符");
    return {};
  }

  // What a passed row's evidence must show, by its step's kind.
  Result<void> passed_row(const Step& step, const ResultRow& r) const {
    using R = Result<void>;
    const Frame* f = frame_at(r.seq);
    return visit_cases(
        step, Arms{[&](const steps::Send& s) -> R {
                     if (!f || f->dir != Dir::Tx || f->key != s.task.key || f->us != r.start * 1000)
                       return fail("发送证据不符");
                     return {};
                   },
                   [&](const steps::Wait& s) -> R {
                     // An absent until fails the first comparison, so the dereference after it is
                     // reached only with a value. The step ends on its response: end 5 needs a
                     // frame at exactly 5000 us.
                     const bool ok = r.until == r.start + s.timeout && r.end <= *r.until &&
                                     !gap_over(r.start, r.end) && f && f->dir == Dir::Rx &&
                                     !f->error && f->key == s.key && f->fd == s.fd &&
                                     (s.signal.empty() || read_signal(db.messages, *f, s.signal)) &&
                                     f->us == r.end * 1000;
                     if (!ok) return fail("响应证据不符");
                     return {};
                   },
                   [&](const steps::Check& s) -> R {
                     // The runner judges a sent frame or a response, never an error frame.
                     if (!f || f->error) return fail("缺少判断证据");
                     KV_CHECK(check_step_frame(db.messages, *f, s.signal, s.min, s.max, s.data));
                     return {};
                   },
                   [&](const steps::Hold& s) -> R {
                     if (!f || f->dir != Dir::Rx || f->error || f->key != s.key)
                       return fail("缺少稳态证据");
                     return {};
                   },
                   // Checked in `row`: the proof is re-run, the synchronised responses re-matched.
                   [](const OneOf<steps::Probe, steps::Sync> auto&) -> R { return {}; },
                   // No evidence frame of their own to hold against the step.
                   [](const OneOf<steps::Init, steps::Reply, steps::Gap, steps::Delay, steps::Mark,
                                  steps::Stop> auto&) -> R { return {}; }});
  }
};

}  // namespace

Result<RunRecord> verify_snapshot(Snapshot snap) {
  const Run& run = snap.run;
  const std::set<uint16_t> used = plan_channel_set(run.plan.steps);
  // Version 3 is accepted only for a plan whose channel set is exactly {1}; one using {1, 2} needs
  // version 4.
  if (snap.version != 4 && !(snap.version == 3 && used == std::set<uint16_t>{1}))
    return fail("步骤报告格式无效");
  if (plan_channels(run.plan) != snap.channel) return fail("步骤报告格式无效");
  // Equal counts let the loop below pair row i with step i. A plan without steps is refused here,
  // as all_of would call it passed.
  if (run.rows.size() != run.plan.steps.size() || run.plan.steps.empty() ||
      run.plan.steps.size() > kMaxPlanSteps || snap.frames.size() > engine::kEvidenceFrames ||
      run.elapsed > kLongestRunMs)
    return fail("步骤报告格式无效");
  KV_CHECK(validate::validate_db(snap.db));

  formats::Log evidence;
  evidence.frames.reserve(snap.frames.size());
  uint64_t latest = 0;
  for (Frame& f : snap.frames) {
    KV_CHECK(check_frame(f));
    // Equal times may follow each other, a step back may not: 10, 10, 12 is fine, 12, 10 is
    // refused.
    if (!used.contains(f.key.channel) || f.us > run.elapsed * 1000 || f.us < latest)
      return fail("帧时间或通道不符");
    latest = f.us;
    formats::push_frame(evidence, std::move(f));
  }
  evidence.events = std::move(snap.events);

  if (run.request != first_request(evidence.frames)) return fail("报告结论或起点不符");
  const bool all_pass = std::all_of(run.rows.begin(), run.rows.end(),
                                    [](const ResultRow& r) { return r.status == kPass; });
  // A cancelled run ends on a "cancel" row, so it never passes.
  if (run.passed != all_pass || (run.passed && run.cancelled)) return fail("报告结论或起点不符");

  const Checker check{run, snap.db, evidence};
  for (size_t i = 0; i < run.rows.size(); ++i) KV_CHECK(check.row(run.plan.steps[i], run.rows[i]));

  return RunRecord{std::move(snap.run), std::move(evidence), std::move(snap.db)};
}

// The channel text comes from the same function verify_snapshot compares with, so a change to its
// format makes reports saved before it fail there.
Snapshot snapshot_of(const Run& run, const formats::Log& evidence, const Db& db) {
  return Snapshot{4, plan_channels(run.plan), run, db, evidence.frames, evidence.events};
}

Result<std::string> snapshot_text(const Snapshot& snap) {
  std::string text = write_snapshot_json(snap);
  if (text.size() > live_test::kReportFileLimit)
    return fail(std::string(live_test::kReportTooLarge));
  return text;
}

Result<RunRecord> verify_run_file(const std::string& path) {
  json::FileSource file = KV_TRY(json::FileSource::open(path));
  Snapshot snap = KV_TRY(read_snapshot_json(std::move(file), report_limit()));
  return verify_snapshot(std::move(snap));
}

Result<RunRecord> verify_run_bytes(std::string_view bytes) {
  Snapshot snap = KV_TRY(read_snapshot_json(bytes, report_limit()));
  return verify_snapshot(std::move(snap));
}

}  // namespace kv::sequence
