#include "sequence/runner.h"

#include <utility>
#include <variant>

#include "core/text.h"
#include "engine/jobs.h"
#include "sequence/channels.h"
#include "sequence/steps.h"

namespace kv::sequence {

Result<RunRecord> run_plan(Db db, Plan plan, const RunControl& control) {
  if (trim_white_space(plan.name).empty() || plan.steps.empty() ||
      plan.steps.size() > kMaxPlanSteps)
    return fail("请输入用例名称和 1–256 个步骤");

  PlanContext ctx(std::move(db), control);
  bool running = true;
  std::vector<ResultRow> rows;
  rows.reserve(plan.steps.size());
  for (size_t i = 0; i < plan.steps.size(); ++i) {
    const Step& step = plan.steps[i];
    ResultRow& row = rows.emplace_back();
    row.status = kSkip;
    row.detail = "已跳过";
    row.start = row.end = ctx.now();
    if (running) {
      control.report(i, ctx.now(), nullptr);
      pace(control, ctx.now());
      Result<std::string> outcome = fail(kCancelledText);
      if (control.cancelled()) ctx.cancelled = true;
      else outcome = run_step(ctx, step, i, row);
      if (outcome) {
        row.detail = std::move(*outcome);
        row.status = kPass;
      } else {
        row.detail = outcome.error().joined();
        row.status = ctx.cancelled ? kCancel : ctx.missing ? kMissing : kFail;
        running = false;
      }
      row.end = ctx.now();
    }
    control.report(i, row.end, &row);
    ctx.previous_send = std::holds_alternative<steps::Send>(step);
  }
  engine::stop_jobs(ctx.engine, "all", "");
  ctx.evidence.events.push_back(Mark{ctx.now() * 1000, -1, {}, {}, "用例结束 · 任务已清理"});

  RunRecord out;
  out.run.request = first_request(ctx.evidence.frames);
  out.run.plan = std::move(plan);
  out.run.rows = std::move(rows);
  out.run.passed = running;
  out.run.cancelled = ctx.cancelled;
  out.run.elapsed = ctx.now();
  out.evidence = std::move(ctx.evidence);
  out.db = std::move(ctx.db);
  return out;
}

}  // namespace kv::sequence
