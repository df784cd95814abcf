// The test runs' figures, each measured in a child process of its own so that its peak memory is
// its own: the re-check of a saved run of 100,000 evidence frames (send and wait rows) and of 256
// probe rows, opening suites of 1024 motor cases and of 256 plan cases of 1,000 frames, saving
// both as JSON and CSV, a 600 s plan with a responder every 10 ms, and one motor case, both
// without sleeps. The generators build the data through the runners themselves.
//
// Targets: verify 100k < 0.2 s and < 100 MB; 256 probes < 1 s; open motor suite < 3 s and
// < 600 MB; open plan suite < 1 s; each save < 1 s; plan >= 1,000,000 virtual ms/s; motor case
// < 10 ms.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "app/app.h"
#include "app/state.h"
#include "app/suite.h"
#include "db/dbc_reader.h"
#include "json/value.h"
#include "sequence/motor_test.h"
#include "sequence/runner.h"
#include "sequence/verify.h"
#include "workspace/demo.h"

namespace {

using namespace kv;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

sequence::RunControl no_sleep() { return sequence::RunControl{}; }

Db demo_db() {
  auto db = dbc::read_dbc(workspace::motor_dbc_text(), 1);
  return db ? *db : Db{};
}

Task task(std::string name, uint32_t id, std::string data, uint32_t period, uint32_t count) {
  Task t;
  t.name = std::move(name);
  t.key = {1, id, false};
  t.data = std::move(data);
  t.period = period;
  t.count = count;
  return t;
}

// A responder node answering every 0x180 after 1 ms, a command every 2 ms for 100 s: about
// 100,000 frames in send and wait rows.
sequence::RunRecord run_of_100k() {
  Task node = task("BMS", 0x201, "E8 03 00 00 00 00 00 00", 1, 1'000'000);
  node.node = true;
  node.delay = 1;
  node.trigger = Key{1, 0x180, false};
  sequence::Plan plan{"十万帧", {}};
  plan.steps.push_back(sequence::steps::Reply{node, "", 0});
  plan.steps.push_back(
      sequence::steps::Send{task("VCU", 0x180, "00 64 00 00 00 00 00 00", 2, 49'990), "", 0});
  plan.steps.push_back(sequence::steps::Wait{"Voltage", {1, 0x201, false}, 10, false});
  plan.steps.push_back(sequence::steps::Delay{99'990});
  plan.steps.push_back(sequence::steps::Wait{"", {1, 0x201, false}, 10, false});
  return *sequence::run_plan(demo_db(), plan, no_sleep());
}

sequence::RunRecord run_of_probes(size_t n) {
  Probe p;
  p.key = {1, 0, false};
  p.attempt = 1;
  p.bit = 42;
  p.pattern = "100000011111111";
  p.errors = 1;
  p.delivered = true;
  Detail d;
  d.fault = Fault::Ack;
  d.channel = 1;
  d.count = 1;
  d.retries = 3;
  d.recover = true;
  p.timing = Timing{500, 2000, 0, 0, d};
  sequence::Plan plan{"位流", std::vector<sequence::Step>(n, sequence::steps::Probe{p})};
  return *sequence::run_plan(demo_db(), plan, no_sleep());
}

// A 1,000-frame plan run: a command every 2 ms answered after 1 ms.
sequence::RunRecord run_of_1000() {
  Task node = task("BMS", 0x201, "E8 03 00 00 00 00 00 00", 1, 1'000'000);
  node.node = true;
  node.delay = 1;
  node.trigger = Key{1, 0x180, false};
  sequence::Plan plan{"千帧", {}};
  plan.steps.push_back(sequence::steps::Reply{node, "", 0});
  plan.steps.push_back(
      sequence::steps::Send{task("VCU", 0x180, "00 64 00 00 00 00 00 00", 2, 500), "", 0});
  plan.steps.push_back(sequence::steps::Delay{1'000});
  return *sequence::run_plan(demo_db(), plan, no_sleep());
}

app::CaseRecord motor_record() {
  Case c{"电机", engine::Config{1000, 100, 10, 100, 5, false, false}, 50, false};
  sequence::MotorRun r = *sequence::run_virtual_test(demo_db(), c, no_sleep());
  app::CaseRecord rec;
  rec.outcome = std::move(r.outcome);
  rec.workspace.log = std::move(r.evidence);
  rec.workspace.db = demo_db();
  return rec;
}

json::Value suite_arg(const char* kind, size_t n) {
  json::Array indices;
  for (size_t i = 0; i < n; ++i) indices.push_back(json::Value(i));
  return json::Object{{"kind", kind}, {"indices", std::move(indices)}};
}

// Runs `body` in a child; prints its line and the child's peak resident memory.
void measured(const char* what, const std::function<std::string()>& body) {
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    const std::string line = body();
    std::printf("%-44s %s", what, line.c_str());
    std::fflush(stdout);
    _exit(0);
  }
  int status = 0;
  rusage u{};
  wait4(pid, &status, 0, &u);
  std::printf("  peak %.0f MB%s\n", static_cast<double>(u.ru_maxrss) / 1024.0,
              WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "" : "  (failed)");
}

std::string seconds_text(double s) { return std::to_string(s).substr(0, 6) + " s"; }

}  // namespace

int main() {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("kv-bench-sequence-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string run_path = (dir / "run100k.json").string();
  const std::string probes_path = (dir / "probes.json").string();
  const std::string motor_suite = (dir / "motor.json").string();
  const std::string plan_suite = (dir / "plan.json").string();

  measured("generate + save suites (JSON, CSV)", [&] {
    sequence::RunRecord big = run_of_100k();
    std::string out = "frames " + std::to_string(big.evidence.frames.size());
    auto text = sequence::snapshot_text(sequence::snapshot_of(big.run, big.evidence, big.db));
    std::FILE* f = std::fopen(run_path.c_str(), "wb");
    std::fwrite(text->data(), 1, text->size(), f);
    std::fclose(f);
    sequence::RunRecord probes = run_of_probes(256);
    auto ptext =
        sequence::snapshot_text(sequence::snapshot_of(probes.run, probes.evidence, probes.db));
    f = std::fopen(probes_path.c_str(), "wb");
    std::fwrite(ptext->data(), 1, ptext->size(), f);
    std::fclose(f);

    std::vector<app::CaseRecord> cases(1024, motor_record());
    sequence::RunRecord small = run_of_1000();
    std::vector<app::PlanRecord> plans(256, app::PlanRecord{small.run, small.evidence, small.db});
    out += ", plan case frames " + std::to_string(small.evidence.frames.size());
    for (const auto& [kind, path, n] : {std::tuple{"motor", motor_suite, size_t{1024}},
                                        std::tuple{"plan", plan_suite, size_t{256}}}) {
      for (const char* ext : {"", ".csv"}) {
        const std::string p = path + ext;
        const auto t = Clock::now();
        auto r = app::save_suite(suite_arg(kind, n), p, plans, cases);
        out += std::string(", save ") + kind + (ext[0] ? " CSV " : " JSON ") +
               seconds_text(seconds_since(t));
        if (!r) out += " FAILED " + r.error().joined();
      }
    }
    return out + "\n";
  });

  measured("verify_run, 100,000 frames (file)", [&] {
    const auto t = Clock::now();
    auto r = sequence::verify_run_file(run_path);
    return seconds_text(seconds_since(t)) + (r ? "" : " FAILED " + r.error().joined());
  });
  measured("verify_run, 256 probe rows (file)", [&] {
    const auto t = Clock::now();
    auto r = sequence::verify_run_file(probes_path);
    return seconds_text(seconds_since(t)) + (r ? "" : " FAILED " + r.error().joined());
  });
  measured("an App alone (baseline of the two below)", [&] {
    auto a = app::new_app(app::StartFlags{});
    return std::string("-");
  });
  measured("open_suite, 1024 motor cases", [&] {
    auto a = app::new_app(app::StartFlags{});
    const auto t = Clock::now();
    auto r = app::open_suite(*a, motor_suite);
    return seconds_text(seconds_since(t)) + (r ? "" : " FAILED " + r.error().joined());
  });
  measured("open_suite, 256 plan cases of 1,000 frames", [&] {
    auto a = app::new_app(app::StartFlags{});
    const auto t = Clock::now();
    auto r = app::open_suite(*a, plan_suite);
    return seconds_text(seconds_since(t)) + (r ? "" : " FAILED " + r.error().joined());
  });
  measured("plan of 600 s, responder every 10 ms", [&] {
    Task node = task("BMS", 0x201, "E8 03 00 00 00 00 00 00", 10, 1'000'000);
    node.node = true;
    sequence::Plan plan{"十分钟",
                        {sequence::steps::Reply{node, "", 0}, sequence::steps::Delay{600'000}}};
    const auto t = Clock::now();
    auto r = sequence::run_plan(demo_db(), plan, no_sleep());
    const double s = seconds_since(t);
    char buf[128];
    std::snprintf(buf, sizeof buf, "%.3f s, %.0f virtual ms/s, frames %zu", s,
                  static_cast<double>(r->run.elapsed) / s, r->evidence.frames.size());
    return std::string(buf);
  });
  measured("plan of 60 s with the real 1 ms sleeps", [&] {
    sequence::Plan plan{"一分钟", {sequence::steps::Delay{60'000}}};
    sequence::RunControl real;
    real.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
    const auto t = Clock::now();
    auto r = sequence::run_plan(demo_db(), plan, real);
    return seconds_text(seconds_since(t)) + (r ? "" : " FAILED");
  });
  measured("motor case, no sleeps (best of 20)", [&] {
    Case c{"电机", engine::Config{1000, 100, 10, 100, 5, false, false}, 50, false};
    const Db db = demo_db();
    double best = 1e9;
    for (int i = 0; i < 20; ++i) {
      const auto t = Clock::now();
      auto r = sequence::run_virtual_test(db, c, no_sleep());
      best = std::min(best, seconds_since(t));
    }
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.3f ms", best * 1000);
    return std::string(buf);
  });
  std::filesystem::remove_all(dir);
  return 0;
}
