/*
 * Turns one JSON message into a typed Command, or into the error text for it. parse_command finds
 * the name in the table, then passes the arguments to read_args through an ArgReader, and the kind
 * from the table decides which argument struct is filled. The first failure ends the reading, so a
 * Command comes out whole or not at all. The remaining functions shape what goes back: file
 * patterns for dialogs and the reply text.
 */
#include "shell/commands.h"

#include <algorithm>
#include <array>
#include <cctype>

#include <fmt/format.h>

#include "json/reader.h"
#include "json/writer.h"

namespace kv::shell {

namespace {

// A kind without a row here cannot be reached from a message. A new row whose command takes
// arguments also needs a case in read_args, or its arguments are dropped unread.
constexpr std::array kCommands{
    CommandName{"rpc", CommandKind::Rpc},
    CommandName{"plot_window", CommandKind::PlotWindow},
    CommandName{"verify", CommandKind::Verify},
    CommandName{"emit", CommandKind::Emit},
    CommandName{"window_show", CommandKind::WindowShow},
    CommandName{"window_minimize", CommandKind::WindowMinimize},
    CommandName{"window_toggle_maximize", CommandKind::WindowToggleMaximize},
    CommandName{"window_close", CommandKind::WindowClose},
    CommandName{"window_start_dragging", CommandKind::WindowStartDragging},
    CommandName{"window_is_visible", CommandKind::WindowIsVisible},
    CommandName{"window_is_maximized", CommandKind::WindowIsMaximized},
    CommandName{"window_labels", CommandKind::WindowLabels},
    CommandName{"dialog_open", CommandKind::DialogOpen},
    CommandName{"dialog_save", CommandKind::DialogSave},
    CommandName{"dialog_ask", CommandKind::DialogAsk},
};

// Reads the arguments of one command by name, with the shell's argument error texts.
class ArgReader {
 public:
  // Keeps only references to the name and the arguments, so it must not outlive the parsed
  // message.
  ArgReader(std::string_view cmd, const json::Object& args) : cmd_(cmd), args_(args) {}

  // Null means an absent optional key. A key present with JSON null comes back as a value, even
  // when required, and the caller decides whether that will do.
  Result<const json::Value*> any(std::string_view key, bool required) const {
    auto it = args_.find(key);
    if (it == args_.end()) {
      if (required) return fail(fmt::format("命令 {} 缺少参数 {}", cmd_, key));
      return nullptr;
    }
    return &it->second;
  }

  Result<std::string> text(std::string_view key, bool required, std::string fallback = {}) const {
    const json::Value* v = KV_TRY(any(key, required));
    // For optional text, null counts as absent; for required text it is a type error.
    if (!v || (!required && v->is_null())) return fallback;
    if (!v->is_string()) return wrong_type(key, "文本");
    return v->as_string();
  }

  Result<bool> flag(std::string_view key, bool fallback) const {
    const json::Value* v = KV_TRY(any(key, false));
    if (!v || v->is_null()) return fallback;
    if (!v->is_bool()) return wrong_type(key, "布尔值");
    return v->as_bool();
  }

  // One bad entry refuses the whole list, while a missing or null list gives no filters.
  Result<std::vector<FileFilter>> filters(std::string_view key) const {
    std::vector<FileFilter> out;
    const json::Value* v = KV_TRY(any(key, false));
    if (!v || v->is_null()) return out;
    if (!v->is_array()) return wrong_type(key, "列表");
    for (const auto& f : v->as_array()) {
      const json::Value* name = f.find("name");
      const json::Value* exts = f.find("extensions");
      if (!name || !name->is_string() || !exts || !exts->is_array())
        return wrong_type(key, "筛选器 {name, extensions}");
      FileFilter filter{name->as_string(), {}};
      for (const auto& e : exts->as_array()) {
        if (!e.is_string() || !valid_extension(e.as_string())) return wrong_type(key, "扩展名文本");
        filter.extensions.push_back(e.as_string());
      }
      out.push_back(std::move(filter));
    }
    return out;
  }

  std::unexpected<Error> wrong_type(std::string_view key, std::string_view expected) const {
    return fail(fmt::format("命令 {} 的参数 {} 类型错误：需要{}", cmd_, key, expected));
  }

 private:
  // Extensions become glob patterns: letters, digits, "_" and "-" only.
  static bool valid_extension(const std::string& e) {
    // "asc" passes; "", "*.asc" and anything over 16 characters do not. The unsigned char below
    // matters, since isalnum is undefined for negative values.
    if (e.empty() || e.size() > 16) return false;
    return std::all_of(e.begin(), e.end(),
                       [](unsigned char c) { return std::isalnum(c) || c == '_' || c == '-'; });
  }

  std::string_view cmd_;
  const json::Object& args_;
};

Result<CommandArgs> read_args(CommandKind kind, const ArgReader& r) {
  switch (kind) {
    case CommandKind::Rpc: {
      RpcArgs a;
      a.action = KV_TRY(r.text("action", true));
      // A required read that succeeds does not return a null pointer, so the dereference holds;
      // JSON null itself is accepted as arg.
      a.arg = *KV_TRY(r.any("arg", true));
      return a;
    }
    case CommandKind::Verify: {
      VerifyArgs a;
      a.name = KV_TRY(r.text("name", true));
      const json::Value* report = KV_TRY(r.any("report", true));
      if (!report->is_object()) return r.wrong_type("report", "对象");
      a.report = *report;
      return a;
    }
    case CommandKind::Emit: {
      EmitArgs a;
      a.event = KV_TRY(r.text("event", true));
      if (a.event.empty()) return r.wrong_type("event", "非空文本");
      const json::Value* payload = KV_TRY(r.any("payload", false));
      // An absent payload keeps the default value of json::Value.
      if (payload) a.payload = *payload;
      const json::Value* target = KV_TRY(r.any("target", false));
      // A null target reads as no target, so the optional stays empty.
      if (target && !target->is_null()) {
        if (!target->is_string()) return r.wrong_type("target", "文本");
        a.target = target->as_string();
      }
      return a;
    }
    case CommandKind::DialogOpen: {
      OpenArgs a;
      a.title = KV_TRY(r.text("title", false, "打开文件"));
      a.filters = KV_TRY(r.filters("filters"));
      a.multiple = KV_TRY(r.flag("multiple", false));
      a.folder = KV_TRY(r.flag("folder", false));
      a.start = KV_TRY(r.text("start", false));
      return a;
    }
    case CommandKind::DialogSave: {
      SaveArgs a;
      a.title = KV_TRY(r.text("title", false, "保存文件"));
      a.default_name = KV_TRY(r.text("defaultName", false));
      a.filters = KV_TRY(r.filters("filters"));
      return a;
    }
    case CommandKind::DialogAsk: {
      AskArgs a;
      a.title = KV_TRY(r.text("title", false, "Kelvoran"));
      a.message = KV_TRY(r.text("message", true));
      return a;
    }
    // The kinds without a case take no arguments; members sent with them are ignored.
    default: return std::monostate{};
  }
}

}  // namespace

std::span<const CommandName> allowed_commands() { return kCommands; }

Result<Command> parse_command(std::string_view message) {
  auto doc = json::parse(message);
  if (!doc || !doc->is_object()) return fail("命令格式无效");
  const json::Value* cmd = doc->find("cmd");
  if (!cmd || !cmd->is_string()) return fail("命令格式无效");
  const std::string& name = cmd->as_string();
  auto it = std::find_if(kCommands.begin(), kCommands.end(),
                         [&](const CommandName& c) { return c.name == name; });
  // An unlisted name stops here, before its arguments are looked at.
  if (it == kCommands.end()) return fail(fmt::format("未授权的命令 · {}", name));

  // Static, so the reader has an empty object to refer to when no args came.
  static const json::Object kNoArgs;
  const json::Value* args = doc->find("args");
  // Absent and null args both mean none; a list or a text is refused.
  if (args && !args->is_null() && !args->is_object())
    return fail(fmt::format("命令 {} 的参数应为对象", name));
  const json::Object& members = args && args->is_object() ? args->as_object() : kNoArgs;

  Command out;
  out.kind = it->kind;
  out.name = name;
  out.args = KV_TRY(read_args(it->kind, ArgReader(name, members)));
  return out;
}

std::vector<std::string> filter_patterns(const FileFilter& filter) {
  std::vector<std::string> out;
  auto add = [&](std::string p) {
    // Extensions without letters give the same pattern twice: "001" yields only "*.001", and "asc"
    // with "ASC" yields two patterns, not four.
    if (std::find(out.begin(), out.end(), p) == out.end()) out.push_back(std::move(p));
  };
  for (const auto& e : filter.extensions) {
    std::string lower = e, upper = e;
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    add("*." + lower);
    add("*." + upper);
  }
  return out;
}

// Exactly one key is set in each envelope, ok here and error below.
std::string reply_ok(const json::Value& value) {
  json::Value env = json::Value::object();
  env["ok"] = value;
  return json::to_compact(env);
}

std::string reply_error(std::string_view text) {
  json::Value env = json::Value::object();
  env["error"] = std::string(text);
  return json::to_compact(env);
}

}  // namespace kv::shell
