// The application's action table: the one road from a request to its handler. It hands "bench_"
// names to the bench's table and, for its own 66 names, takes the group's lock and runs the
// group's guards before the handler; a handler's reply or error passes through unchanged.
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
};

// Whether an action runs while an evidence review is active.
enum class ReviewRule : uint8_t {
  Allowed,
  Refused,       // by the library guard or the review guard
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
  const Shell* shell;                 // none on the boot path
  uint64_t seq = 0;                   // read for every action
  AppState* state = nullptr;          // held by the table for the locked groups
  std::optional<uint64_t> index;      // the log-library group's "index"
  bool token_matches = false;         // the comparison group's token match
  CommonArgs common;                  // the workspace group's common arguments
};

using Handler = Result<json::Value> (*)(Request&);

struct ActionEntry {
  std::string_view name;
  Group group;
  ReviewRule review;
  Handler handler;
};

inline constexpr size_t kActionCount = 66;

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

// The bench's own table, for every name that begins with "bench_".
Result<json::Value> dispatch_bench(App& app, std::string_view action, const json::Value& arg);

// Refuses the file the runtime's recorder is writing ("不能覆盖当前记录"); for the handlers that
// write a file. Takes the runtime lock briefly.
Result<void> refuse_runtime_recording(App& app, std::string_view path);

}  // namespace kv::app
