// The application's action table: the one road from a request name to its handler. For every
// name it takes the group's lock and runs the group's guards before the handler; a handler's
// reply or error passes through unchanged. Unknown names are refused as their prefix says: a
// "bench_" name like the bench's actions, any other like the workspace's.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "app/args.h"
#include "app/state.h"
#include "core/error.h"
#include "json/value.h"

namespace kv::app {

// What happens before the handler of an action (the lock the table holds around it, the guards).
enum class Group : uint8_t {
  Load,        // no lock; bench check, import reset
  Library,     // `state`; import reset, library guard, "index"
  Comparison,  // `state`; bench recording guard, token match
  Unlocked,    // no lock, no steps
  Workspace,   // `state`; bench recording guard, review entry guard, review guard, common args
  // The bench's "bench_" actions; the two locked groups hold `state` from the review check to
  // their end and take the runtime and bench locks inside it, in that order.
  BenchAnyTime,    // at most the bench lock, no steps
  BenchWorkspace,  // `state`; review and virtual-test guard, output-path guard
  BenchJob,        // as BenchWorkspace, with the workspace's signal database
};

constexpr bool is_bench_group(Group g) {
  return g == Group::BenchAnyTime || g == Group::BenchWorkspace || g == Group::BenchJob;
}

// Whether an action runs while an evidence review is active.
enum class ReviewRule : uint8_t {
  Allowed,
  Refused,       // by the library guard, the review guard or the bench's guard
  HandlerGuard,  // load actions: their handlers refuse
  ByHandler,     // unlocked test and report actions: their handlers decide
};

// One request as a handler sees it.
struct Request {
  Request(App& a, std::string_view name, const json::Value& argument, const Shell* sh)
      : app(a), action(name), arg(argument), shell(sh) {}

  App& app;
  std::string_view action;
  const json::Value& arg;
  const Shell* shell;                  // none on the boot path
  uint64_t seq = 0;                    // read for every action
  AppState* state = nullptr;           // held by the table for the locked groups
  std::optional<uint64_t> index;       // the log-library group's "index"
  bool token_matches = false;          // the comparison group's token match
  CommonArgs common;                   // the workspace group's common arguments
  std::optional<uint64_t> generation;  // the bench groups' "generation"; none when absent
  const Db* db = nullptr;              // the bench job group's signal database, held under `state`
};

using Handler = Result<json::Value> (*)(Request&);

// One row of the table. Rows are written with designated initialisers; a flag left out is off.
struct ActionEntry {
  std::string_view name;
  Group group;
  // A row that leaves it out is refused during a review.
  ReviewRule review = ReviewRule::Refused;
  Handler handler = nullptr;
  bool enters_review = false;  // workspace group: refused while a bench channel is connected
  bool without_token = false;  // comparison group: goes on without a token match
  bool path_guard = false;     // locked bench groups: a text "path" passes the output-path guard
  bool wake = false;           // bench groups: the bench thread is woken after a success
};

// Every action, sorted by name.
std::span<const ActionEntry> action_table();
// Exact, byte-for-byte match; none for an unknown name.
const ActionEntry* find_action(std::string_view name);

// The open comparison when the argument's "token" equals its token byte for byte (anything but a
// text counts as the empty text); none without an open comparison.
const Comparison* check_token(const AppState& st, const json::Value& arg);

// Runs one request through the table. `shell` is passed on to the test actions for their
// progress events; the boot path passes none.
Result<json::Value> dispatch(App& app, std::string_view action, const json::Value& arg,
                             const Shell* shell);

// Refuses the file the runtime's recorder is writing ("不能覆盖当前记录"); for the handlers that
// write a file. Takes the runtime lock briefly.
Result<void> refuse_runtime_recording(App& app, std::string_view path);

// The handler of an action not built yet: "尚未提供 · " followed by the action name, behind the
// same group steps and guards as the real one will be.
Result<json::Value> not_yet_provided(Request& req);

}  // namespace kv::app
