#include "app/dispatcher.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "app/handlers.h"
#include "app_fixture.h"
#include "support/case_name.h"
#include "support/scratch.h"

namespace kv::app {
namespace {

using namespace kv::app::testing;
using ::testing::Not;

using G = Group;
using R = ReviewRule;

// Whether the table routes `name` to a real handler; the others answer "尚未提供 · <name>".
bool built(std::string_view name) {
  const ActionEntry* e = find_action(name);
  return e && e->handler != &not_yet_provided;
}

// Every refusal text of the table's own steps and guards.
const std::set<std::string> kGuardTexts = {
    "切换工程或日志前请先断开台架；当前采集请使用送入分析",
    "请先断开设备并退出回看或测试",
    "不能覆盖台架记录",
    "请重新开始对比",
    "请先结束此文件的台架记录",
    "进入证据回看前请先断开台架",
    "回看只读，请先返回工程",
    "请先退出证据回看或虚拟测试",
};

// The reply of `name` came from its handler: no step or guard of the table refused it, and an
// action without a handler yet answers "尚未提供 · <name>".
::testing::AssertionResult reached_handler(std::string_view name, const Reply& reply) {
  const std::string not_yet = "尚未提供 · " + std::string(name);
  const std::string answer = ::testing::PrintToString(reply);
  if (!reply &&
      (kGuardTexts.count(reply.error()) || reply.error() == "未知操作 · " + std::string(name) ||
       reply.error() == "未知台架操作 " + std::string(name)))
    return ::testing::AssertionFailure() << name << " refused by the table: " << answer;
  if (built(name) && !reply && reply.error() == not_yet)
    return ::testing::AssertionFailure() << name << " has a handler but answered " << answer;
  if (!built(name) && (reply || reply.error() != not_yet))
    return ::testing::AssertionFailure() << name << " has no handler but answered " << answer;
  return ::testing::AssertionSuccess();
}

// What the built handlers answer on a fresh start with an empty argument, run in table order on
// one App (so "new" has replaced the demo before the workspace actions run): the error text, or
// nullptr for a success. A built action not listed here only has to reach its handler.
const std::map<std::string, const char*> kFreshReplies = {
    {"back", "无历史工程"},
    {"baseline", "invalid type: null, expected struct Filter"},
    {"cancel_import", nullptr},
    {"cancel_test", nullptr},
    {"clear_masks", nullptr},
    {"clock", "只能调整虚拟时钟"},
    {"compare", "invalid type: null, expected struct Filter"},
    {"compare_db", "未选择文件"},
    {"connect", "invalid type: null, expected struct Port"},
    {"dbc", "未选择文件"},
    {"define", "invalid type: null, expected struct Message"},
    {"demo", nullptr},
    {"detail", nullptr},
    {"disconnect", nullptr},
    {"dual_demo", nullptr},
    {"gap", "仅用于虚拟通道"},
    {"heartbeat", nullptr},
    {"import", "未选择文件"},
    {"init", nullptr},
    {"logs_add", "invalid type: null, expected a sequence"},
    {"logs_remove", "日志不存在"},
    {"logs_switch", "无效日志"},
    {"loss", "仅用于虚拟通道"},
    {"mark", "标记名不能为空"},
    {"mask", "invalid type: null, expected struct Key"},
    {"message_preview", "invalid type: null, expected struct Key"},
    {"mux_demo", nullptr},
    {"nearest", nullptr},
    {"new", nullptr},
    {"open", "未选择文件"},
    {"open_plan", "未选择文件"},
    {"open_report", "未选择文件"},
    {"open_suite", "未选择文件"},
    {"overlay_jump", "对比已关闭"},
    {"overlay_open", "missing field `token`"},
    {"page", "invalid type: null, expected struct Filter"},
    {"preview", "invalid type: null, expected struct Signal"},
    {"preview_curve", "invalid type: null, expected struct Trace"},
    {"properties", "invalid type: null, expected struct Key"},
    {"record", nullptr},
    {"relocate_db", "未选择文件"},
    {"report", "测试记录不存在"},
    {"review", "测试记录不存在"},
    {"review_plan", "测试记录不存在"},
    {"run_plan", "invalid type: null, expected struct Plan"},
    {"sample", "invalid type: null, expected struct Key"},
    {"save", "未选择文件"},
    {"save_dbc", "未选择文件"},
    {"save_plan", "测试记录不存在"},
    {"save_suite", "未选择文件"},
    {"scan", nullptr},
    {"send", "已全停或通道已切换，请重新确认任务"},
    {"series", "invalid type: null, expected a sequence"},
    {"simulate", "已全停或通道已切换，请重新确认任务"},
    {"stats", nullptr},
    {"status", nullptr},
    {"step_clock", "已全停或通道已切换，请重新确认任务"},
    {"stop", nullptr},
    {"stop_job", "未知任务"},
    {"test", "invalid type: null, expected struct Case"},
    {"wire_history", "仅虚拟通道支持位流"},
};

// The rows of each group under each review rule: a row moved to another group or rule, added or
// dropped changes a count. The 66 names outside the bench, the bench's 25 and `boot`.
TEST(ActionTable, HoldsEveryNameWithItsGroupAndReviewRule) {
  std::map<std::pair<Group, ReviewRule>, size_t> rows;
  for (const ActionEntry& e : action_table()) {
    ++rows[{e.group, e.review}];
    EXPECT_EQ(find_action(e.name), &e) << e.name;
    EXPECT_NE(e.handler, nullptr) << e.name;
  }
  const std::map<std::pair<Group, ReviewRule>, size_t> expected = {
      {{G::Load, R::HandlerGuard}, 6},      {{G::Library, R::Refused}, 5},
      {{G::Comparison, R::Allowed}, 4},     {{G::Unlocked, R::Allowed}, 8},
      {{G::Unlocked, R::ByHandler}, 4},     {{G::Workspace, R::Allowed}, 16},
      {{G::Workspace, R::Refused}, 24},     {{G::BenchAnyTime, R::Allowed}, 5},
      {{G::BenchWorkspace, R::Refused}, 4}, {{G::BenchJob, R::Refused}, 16},
  };
  EXPECT_EQ(rows, expected);
}

TEST(ActionTable, MatchesNamesByteForByte) {
  for (const char* name : {"Init", "init ", " init", "INIT", "ini", "initx", "", "bench"})
    EXPECT_EQ(find_action(name), nullptr) << name;
}

TEST(ActionTable, ExactlySixteenWorkspaceActionsRunDuringAReview) {
  auto app = make_app();
  start_review(*app);
  const std::set<std::string> allowed = {"init",    "page",     "back",        "mask",
                                         "stats",   "detail",   "sample",      "series",
                                         "status",  "export",   "report",      "nearest",
                                         "compare", "baseline", "clear_masks", "message_preview"};
  size_t passed = 0;
  for (const ActionEntry& row : action_table()) {
    if (row.group != Group::Workspace) continue;
    start_review(*app);  // `back` ends the review: every action starts inside one
    const Reply reply = request(*app, row.name);
    if (allowed.count(std::string(row.name))) {
      ++passed;
      EXPECT_THAT(reply, Not(FailsWith("回看只读，请先返回工程"))) << row.name;
    } else {
      EXPECT_THAT(reply, FailsWith("回看只读，请先返回工程")) << row.name;
    }
  }
  EXPECT_EQ(passed, 16u);
  start_review(*app);
  // During a review an unknown name is refused before it is known to be unknown.
  EXPECT_THAT(request(*app, "Init"), FailsWith("回看只读，请先返回工程"));
  EXPECT_THAT(request(*app, "page "), FailsWith("回看只读，请先返回工程"));
  // The unlocked group is not looked at.
  EXPECT_THAT(request(*app, "heartbeat"), Succeeds());
  EXPECT_TRUE(reached_handler("stop", request(*app, "stop")));
  EXPECT_TRUE(app->state.lock()->reviewing());
}

TEST(ActionTable, EveryNameReachesItsHandlerOnAFreshStart) {
  for (const auto& [name, reply] : kFreshReplies) EXPECT_NE(find_action(name), nullptr) << name;
  auto app = make_app();
  for (const ActionEntry& row : action_table()) {
    if (is_bench_group(row.group)) continue;  // the bench's tests take these
    const Reply reply = request(*app, row.name);
    if (row.group == Group::Comparison && !row.without_token) {
      EXPECT_THAT(reply, FailsWith("请重新开始对比")) << row.name;  // no comparison is open
      continue;
    }
    EXPECT_TRUE(reached_handler(row.name, reply));
    if (auto it = kFreshReplies.find(std::string(row.name));
        it != kFreshReplies.end() && built(row.name)) {
      EXPECT_THAT(reply, it->second ? FailsWith(it->second) : Succeeds()) << row.name;
    }
  }
}

TEST(ActionTable, UnknownNamesNameThemselvesExactly) {
  auto app = make_app();
  for (const char* name : {"Init", "page ", "bench", "Bench_scan", "x", ""})
    EXPECT_THAT(request(*app, name), FailsWith(std::string("未知操作 · ") + name)) << name;
}

TEST(ActionTable, BenchPrefixGoesToTheBenchTableBeforeAnyGuard) {
  auto app = make_app();
  start_review(*app);
  connect_bench_channel(*app);
  EXPECT_THAT(request(*app, "bench_"), FailsWith("请先退出证据回看或虚拟测试"));
  EXPECT_THAT(request(*app, "bench_status"), Succeeds());
  EXPECT_THAT(request(*app, "benchstatus"), FailsWith("回看只读，请先返回工程"));
}

struct GuardCase {
  const char* what;
  const char* action;
  bool review;
  bool bench_channel;
  bool bench_records_path;
  bool runtime_connected;
  bool testing;
  const char* expected;  // none: no guard refuses, the handler answers
};

// Each guard alone, then pairs that show which runs first.
const GuardCase kGuards[] = {
    {"load: bench channel", "open", false, true, false, false, false,
     "切换工程或日志前请先断开台架；当前采集请使用送入分析"},
    {"load: review is the handler's", "open", true, false, false, false, false, nullptr},
    {"load: the handler refuses a review", "new", true, false, false, false, false,
     "请先退出证据回看"},
    {"load: recording path not checked", "import", false, false, true, false, false, nullptr},
    {"library: review", "logs_add", true, false, false, false, false,
     "请先断开设备并退出回看或测试"},
    {"library: runtime", "logs_switch", false, false, false, true, false,
     "请先断开设备并退出回看或测试"},
    {"library: bench", "overlay_open", false, true, false, false, false,
     "请先断开设备并退出回看或测试"},
    {"library: testing", "overlay_jump", false, false, false, false, true,
     "请先断开设备并退出回看或测试"},
    {"library: clear", "logs_remove", false, false, false, false, false, nullptr},
    {"comparison: bench recording before token", "overlay_read", false, false, true, false, false,
     "不能覆盖台架记录"},
    {"comparison: token", "overlay_fit", false, false, false, false, false, "请重新开始对比"},
    {"comparison: close goes on", "overlay_close", false, false, false, false, false, nullptr},
    {"comparison: review allowed", "overlay_report", true, false, true, false, false,
     "不能覆盖台架记录"},
    {"workspace: recording before review", "save", true, false, true, false, false,
     "请先结束此文件的台架记录"},
    {"workspace: recording on a read-only action", "page", false, false, true, false, false,
     "请先结束此文件的台架记录"},
    {"workspace: review entry before review", "review", true, true, false, false, false,
     "进入证据回看前请先断开台架"},
    {"workspace: review entry", "review_plan", false, true, false, false, false,
     "进入证据回看前请先断开台架"},
    {"workspace: review", "review", true, false, false, false, false, "回看只读，请先返回工程"},
    {"workspace: bench channel alone does not refuse", "save", false, true, false, false, false,
     nullptr},
    {"workspace: unknown during review", "nope", true, false, false, false, false,
     "回看只读，请先返回工程"},
    {"workspace: unknown after recording guard", "nope", false, false, true, false, false,
     "请先结束此文件的台架记录"},
    {"unlocked: no guard", "scan", true, true, true, true, true, nullptr},
};

class Guards : public ::testing::TestWithParam<GuardCase> {};

TEST_P(Guards, FirstFailingGuardDecides) {
  const GuardCase& c = GetParam();
  auto app = make_app();
  const kv::test::ScratchDir scratch;  // a handler that gets through may write to the path
  const std::string recorded = scratch.path("bench-recording.asc");
  if (c.review) start_review(*app);
  if (c.bench_channel) connect_bench_channel(*app);
  record_bench_to(*app, recorded);
  if (c.runtime_connected) set_mode(*app, Mode::Virtual);
  if (c.testing) app->testing.store(true);
  json::Value arg = json::Value::object();
  arg["path"] = c.bench_records_path ? recorded : scratch.path("other.asc");
  const Reply reply = request(*app, c.action, arg);
  if (c.expected) {
    EXPECT_THAT(reply, FailsWith(c.expected)) << c.what;
  } else {
    EXPECT_TRUE(reached_handler(c.action, reply)) << c.what;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, Guards, ::testing::ValuesIn(kGuards), kv::test::NameFromWhat());

// What a row's group and flags say it meets under one condition set up alone: the refusal, or
// nullptr where no step of the table refuses it and the handler answers.
using Refusal = const char* (*)(const ActionEntry& row);

const char* token_refusal(const ActionEntry& row) {
  return row.group == G::Comparison && !row.without_token ? "请重新开始对比" : nullptr;
}

struct Setting {
  const char* what;
  bool review;
  bool bench_channel;
  bool bench_records_path;
  bool runtime_connected;
  bool testing;
  Refusal refusal;
};

const Setting kSettings[] = {
    {"nothing", false, false, false, false, false, token_refusal},
    {"review", true, false, false, false, false,
     [](const ActionEntry& row) -> const char* {
       if (row.review != R::Refused) return token_refusal(row);
       if (row.group == G::Library) return "请先断开设备并退出回看或测试";
       if (is_bench_group(row.group)) return "请先退出证据回看或虚拟测试";
       return "回看只读，请先返回工程";
     }},
    {"bench channel", false, true, false, false, false,
     [](const ActionEntry& row) -> const char* {
       if (row.group == G::Load) return "切换工程或日志前请先断开台架；当前采集请使用送入分析";
       if (row.group == G::Library) return "请先断开设备并退出回看或测试";
       if (row.enters_review) return "进入证据回看前请先断开台架";
       return token_refusal(row);
     }},
    {"path the bench records", false, false, true, false, false,
     [](const ActionEntry& row) -> const char* {
       if (row.group == G::Comparison || row.path_guard) return "不能覆盖台架记录";
       if (row.group == G::Workspace) return "请先结束此文件的台架记录";
       return nullptr;
     }},
    {"runtime connected", false, false, false, true, false,
     [](const ActionEntry& row) -> const char* {
       return row.group == G::Library ? "请先断开设备并退出回看或测试" : token_refusal(row);
     }},
    {"virtual test", false, false, false, false, true,
     [](const ActionEntry& row) -> const char* {
       if (row.group == G::Library) return "请先断开设备并退出回看或测试";
       if (row.group == G::BenchWorkspace || row.group == G::BenchJob)
         return "请先退出证据回看或虚拟测试";
       return token_refusal(row);
     }},
};

class RowGuards : public ::testing::TestWithParam<Setting> {};

// Every row of the table, on a fresh start each, meets what its own group and flags say.
TEST_P(RowGuards, FollowTheRowsGroupAndFlags) {
  const Setting& s = GetParam();
  for (const ActionEntry& row : action_table()) {
    auto app = make_app();
    const kv::test::ScratchDir scratch;
    const std::string recorded = scratch.path("bench-recording.asc");
    if (s.review) start_review(*app);
    if (s.bench_channel) connect_bench_channel(*app);
    record_bench_to(*app, recorded);
    if (s.runtime_connected) set_mode(*app, Mode::Virtual);
    if (s.testing) app->testing.store(true);
    json::Value arg = json::Value::object();
    arg["path"] = s.bench_records_path ? recorded : scratch.path("other.asc");
    const Reply reply = request(*app, row.name, arg);
    if (const char* refusal = s.refusal(row)) {
      EXPECT_THAT(reply, FailsWith(refusal)) << row.name;
    } else {
      EXPECT_TRUE(reached_handler(row.name, reply));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Table, RowGuards, ::testing::ValuesIn(kSettings),
                         kv::test::NameFromWhat());

TEST(ActionTable, ComparisonTokenMustMatchTheOpenComparison) {
  auto app = make_app();
  {
    auto st = app->state.lock();
    st->slate.comparison = Comparison{"tok-1"};
  }
  json::Value arg = json::Value::object();
  arg["token"] = "tok-1";
  EXPECT_TRUE(reached_handler("overlay_read", request(*app, "overlay_read", arg)));
  arg["token"] = "tok-2";
  EXPECT_THAT(request(*app, "overlay_read", arg), FailsWith("请重新开始对比"));
  arg["token"] = 1;  // not a text: the empty text
  EXPECT_THAT(request(*app, "overlay_fit", arg), FailsWith("请重新开始对比"));
}

TEST(ActionTable, LoadAndLibraryActionsResetTheImportButOthersDoNot) {
  for (const char* action : {"open", "logs_add", "overlay_jump"}) {
    auto app = make_app();
    app->cancel_import.store(true);
    app->import_percent.store(40);
    *app->import_preview.lock() = json::Object{{"count", json::Value(3u)}};
    (void)answer_request(*app, action, json::Value::object());
    EXPECT_FALSE(app->cancel_import.load()) << action;
    EXPECT_EQ(app->import_percent.load(), 0u) << action;
    EXPECT_TRUE(app->import_preview.lock()->is_null()) << action;
  }
  auto app = make_app();
  app->cancel_import.store(true);
  (void)answer_request(*app, "page", json::Value::object());
  (void)answer_request(*app, "overlay_close", json::Value::object());
  EXPECT_TRUE(app->cancel_import.load());
}

TEST(ActionTable, LoadRefusedByTheBenchKeepsTheImportState) {
  auto app = make_app();
  connect_bench_channel(*app);
  app->cancel_import.store(true);
  EXPECT_THAT(request(*app, "demo"),
              FailsWith("切换工程或日志前请先断开台架；当前采集请使用送入分析"));
  EXPECT_TRUE(app->cancel_import.load());
}

}  // namespace
}  // namespace kv::app
