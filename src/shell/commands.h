// The page-to-host command channel: the one list of commands the page may call, the reading of
// a command message with its arguments, and the reply envelope. Everything the page sends is
// checked here, on the window thread, before any of it reaches the program.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.h"
#include "json/value.h"

namespace kv::shell {

enum class CommandKind {
  Rpc,
  PlotWindow,
  Verify,
  Emit,
  WindowShow,
  WindowMinimize,
  WindowToggleMaximize,
  WindowClose,
  WindowStartDragging,
  WindowIsVisible,
  WindowIsMaximized,
  WindowLabels,
  DialogOpen,
  DialogSave,
  DialogAsk,
};

// The capability of the page: every command name it may call, in one table.
struct CommandName {
  std::string_view name;
  CommandKind kind;
};
std::span<const CommandName> allowed_commands();

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot: "asc"
};

struct RpcArgs {
  std::string action;
  json::Value arg;
};
struct VerifyArgs {
  std::string name;
  json::Value report;  // an object
};
struct EmitArgs {
  std::string event;
  json::Value payload;
  std::optional<std::string> target;  // none: every window
};
struct OpenArgs {
  std::string title;
  std::vector<FileFilter> filters;
  bool multiple = false;  // several files: the reply is a list of paths
  bool folder = false;    // one folder instead of files
  std::string start;      // the folder the dialog opens in, when it exists
};
struct SaveArgs {
  std::string title;
  std::string default_name;  // may carry a folder: "dir/name.asc"
  std::vector<FileFilter> filters;
};
struct AskArgs {
  std::string title;
  std::string message;
};

using CommandArgs =
    std::variant<std::monostate, RpcArgs, VerifyArgs, EmitArgs, OpenArgs, SaveArgs, AskArgs>;

struct Command {
  CommandKind kind = CommandKind::Rpc;
  std::string name;
  CommandArgs args;
};

// Reads one message of the page: the JSON text {"cmd": name, "args": {...}}. A name outside
// the capability is refused ("未授权的命令 · {name}"); a missing argument or one of the wrong
// type fails with the argument error text.
Result<Command> parse_command(std::string_view message);

// The dialog patterns of one filter: each extension in lower and in upper case ("*.asc",
// "*.ASC"), without repeats.
std::vector<std::string> filter_patterns(const FileFilter& filter);

// The reply envelope the page's bridge reads: {"ok": value} or {"error": text}.
std::string reply_ok(const json::Value& value);
std::string reply_error(std::string_view text);

}  // namespace kv::shell
