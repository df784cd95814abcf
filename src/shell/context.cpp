/*
 * Fills an AppContext with the program's fixed values, or fails when the assets lack the entry
 * page. build_context keeps a Job on its own stack, has run_job fill its result on a second
 * thread, and joins before reading it, so the Job needs no lock. The assets are passed on as a
 * view: their storage must outlive the context.
 */
#include "shell/context.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "shell/commands.h"
#include "shell/policy.h"

namespace kv::shell {

Result<AppContext> context_builder(std::span<const Asset> assets) {
  if (!find_asset(assets, kEntry)) return fail("前端入口 index.html 不在程序内");
  AppContext c;
  c.product_name = "Kelvoran";
  c.version = "0.11.0";
  c.identifier = "dev.kelvoran.workbench";
  c.description = "Kelvoran CAN and CAN FD workbench";
  c.package = "kelvoran";
  c.entry = std::string(kEntry);
  c.content_policy = std::string(content_policy());
  for (const auto& cmd : allowed_commands()) c.commands.emplace_back(cmd.name);

  c.main.label = std::string(kMainLabel);
  c.main.title = "Kelvoran";
  c.main.url = entry_uri();
  c.main.width = 1440;
  c.main.height = 900;
  c.main.min_width = 1050;
  c.main.min_height = 680;
  c.main.visible = false;  // the page shows it once `boot` has answered
  c.main.decorated = false;
  c.main.centered = true;

  c.plot.label = std::string(kPlotLabel);
  c.plot.title = "Kelvoran · 信号曲线";
  c.plot.url = entry_uri();
  c.plot.width = 1040;
  c.plot.height = 540;
  c.plot.min_width = 650;
  c.plot.min_height = 300;

  c.assets = assets;
  return c;
}

namespace {

struct Job {
  std::span<const Asset> assets;
  // Empty until run_job has stored something, which tells a thread that left no result from one
  // whose result is a failure.
  std::optional<Result<AppContext>> result;
};

void* run_job(void* p) {
  auto* job = static_cast<Job*>(p);
  job->result.emplace(context_builder(job->assets));
  return nullptr;
}

}  // namespace

Result<AppContext> build_context(std::span<const Asset> assets) {
  constexpr size_t kStack = 8u * 1024u * 1024u;
  Job job{assets, std::nullopt};
  pthread_attr_t attr;
  pthread_t thread;
  bool started = pthread_attr_init(&attr) == 0 && pthread_attr_setstacksize(&attr, kStack) == 0 &&
                 pthread_create(&thread, &attr, run_job, &job) == 0;
  pthread_attr_destroy(&attr);
  if (!started) {
    std::fputs("unable to create thread with 8MiB stack\n", stderr);
    std::exit(101);
  }
  // The thread writes into job, which lives in this stack frame, so the function must not return
  // before the join.
  pthread_join(thread, nullptr);
  if (!job.result) return fail("application context thread ended without a result");
  return std::move(*job.result);
}

}  // namespace kv::shell
