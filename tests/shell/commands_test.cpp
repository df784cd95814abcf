/*
 * Feeds JSON messages to the shell's command parser and checks the typed arguments or the refusal
 * that comes back. A message passes through three stages, each with its own wording: its overall
 * shape, whether the command name is permitted, and the arguments that command takes. The last
 * tests cover the dialog filter patterns and the reply envelope sent in the other direction.
 */
#include "shell/commands.h"

#include <gtest/gtest.h>

#include "json/reader.h"
#include "support/case_name.h"
#include "support/fails_with.h"

namespace kv::shell {
namespace {

using kv::test::FailsWith;
using kv::test::Succeeds;

TEST(ShellCommands, ReadsRpcWithItsArguments) {
  // The start value is the largest 64-bit unsigned integer. A double holds 53 significant bits and
  // would round it up to 18446744073709551616, so the parser has to keep integers as integers.
  auto r = parse_command(
      R"({"cmd":"rpc","args":{"action":"page","arg":{"start":18446744073709551615}}})");
  ASSERT_TRUE(r) << r.error().joined();
  EXPECT_EQ(r->kind, CommandKind::Rpc);
  const auto& a = std::get<RpcArgs>(r->args);
  EXPECT_EQ(a.action, "page");
  ASSERT_NE(a.arg.find("start"), nullptr);
  EXPECT_EQ(a.arg.find("start")->as_uint(), 18446744073709551615u);  // exact, never a double
}

TEST(ShellCommands, RefusesAnythingOutsideTheCapability) {
  // Names must match exactly: "rpc" is a command, while "RPC" is refused like an unknown one. The
  // refusal repeats the name as it was received.
  EXPECT_THAT(parse_command(R"({"cmd":"exec","args":{}})"), FailsWith("未授权的命令 · exec"));
  EXPECT_THAT(parse_command(R"({"cmd":"RPC","args":{}})"), FailsWith("未授权的命令 · RPC"));
  EXPECT_THAT(parse_command(R"({"cmd":"window_set_title","args":{"title":"x"}})"),
              FailsWith("未授权的命令 · window_set_title"));
  // Without a usable command name there is nothing to repeat, so text that is not JSON, a list and
  // a numeric cmd all get the same general message.
  EXPECT_THAT(parse_command("not json"), FailsWith("命令格式无效"));
  EXPECT_THAT(parse_command(R"(["rpc"])"), FailsWith("命令格式无效"));
  EXPECT_THAT(parse_command(R"({"cmd":1})"), FailsWith("命令格式无效"));
}

struct ArgCase {
  // The test name is made from this text, and googletest needs names to be unique within the
  // suite, so two rows must not share a description.
  const char* what;
  const char* message;
  const char* error;  // nullptr: accepted
};

class ShellCommandArgs : public testing::TestWithParam<ArgCase> {};

TEST_P(ShellCommandArgs, ChecksArgumentsBeforeTheBodyRuns) {
  const auto& c = GetParam();
  EXPECT_THAT(parse_command(c.message), c.error ? FailsWith(c.error) : Succeeds());
}

// Absent and null differ for a required argument: rpc without arg is refused, while "arg":null is
// accepted. The args object itself may be left out for plot_window, but if present it must be an
// object. Refusals name the command first and then the argument at fault, so a new row should
// spell out both.
INSTANTIATE_TEST_SUITE_P(
    Table, ShellCommandArgs,
    testing::Values(
        ArgCase{"rpc without action", R"({"cmd":"rpc","args":{"arg":{}}})",
                "命令 rpc 缺少参数 action"},
        ArgCase{"rpc without arg", R"({"cmd":"rpc","args":{"action":"init"}})",
                "命令 rpc 缺少参数 arg"},
        ArgCase{"rpc action not text", R"({"cmd":"rpc","args":{"action":7,"arg":{}}})",
                "命令 rpc 的参数 action 类型错误：需要文本"},
        ArgCase{"rpc null arg", R"({"cmd":"rpc","args":{"action":"init","arg":null}})", nullptr},
        ArgCase{"plot_window without args", R"({"cmd":"plot_window"})", nullptr},
        ArgCase{"plot_window args not object", R"({"cmd":"plot_window","args":[]})",
                "命令 plot_window 的参数应为对象"},
        ArgCase{"verify without report", R"({"cmd":"verify","args":{"name":"done"}})",
                "命令 verify 缺少参数 report"},
        ArgCase{"verify report not object",
                R"({"cmd":"verify","args":{"name":"done","report":[1]}})",
                "命令 verify 的参数 report 类型错误：需要对象"},
        ArgCase{"verify without name", R"({"cmd":"verify","args":{"report":{}}})",
                "命令 verify 缺少参数 name"},
        ArgCase{"verify accepted", R"({"cmd":"verify","args":{"name":"analysis","report":{}}})",
                nullptr},
        ArgCase{"emit accepted",
                R"({"cmd":"emit","args":{"event":"plot-input","payload":{"a":1},"target":"main"}})",
                nullptr},
        ArgCase{"emit empty event", R"({"cmd":"emit","args":{"event":""}})",
                "命令 emit 的参数 event 类型错误：需要非空文本"},
        ArgCase{"dialog_ask without message", R"({"cmd":"dialog_ask","args":{}})",
                "命令 dialog_ask 缺少参数 message"},
        ArgCase{
            "dialog_open accepted",
            R"({"cmd":"dialog_open","args":{"filters":[{"name":"CAN 日志","extensions":["asc","blf"]}]}})",
            nullptr},
        ArgCase{"dialog_open star extension",
                R"({"cmd":"dialog_open","args":{"filters":[{"name":"x","extensions":["*"]}]}})",
                "命令 dialog_open 的参数 filters 类型错误：需要扩展名文本"},
        ArgCase{"dialog_open multiple", R"({"cmd":"dialog_open","args":{"multiple":true}})",
                nullptr},
        ArgCase{"dialog_open multiple not a flag",
                R"({"cmd":"dialog_open","args":{"multiple":"yes"}})",
                "命令 dialog_open 的参数 multiple 类型错误：需要布尔值"},
        ArgCase{"dialog_save filters not list",
                R"({"cmd":"dialog_save","args":{"defaultName":"a/b.asc","filters":"asc"}})",
                "命令 dialog_save 的参数 filters 类型错误：需要列表"}),
    kv::test::NameFromWhat());

TEST(ShellCommands, OpenDialogChoosesOneFileUnlessAskedForSeveral) {
  // A missing flag and an explicit null both mean a single file; just a JSON true asks for
  // several.
  for (auto [message, multiple] :
       {std::pair{R"({"cmd":"dialog_open","args":{}})", false},
        std::pair{R"({"cmd":"dialog_open","args":{"multiple":null}})", false},
        std::pair{R"({"cmd":"dialog_open","args":{"multiple":true}})", true}}) {
    auto r = parse_command(message);
    ASSERT_TRUE(r) << r.error().joined();
    EXPECT_EQ(std::get<OpenArgs>(r->args).multiple, multiple) << message;
  }
}

TEST(ShellCommands, OpenDialogChoosesAFolderInItsStartFolder) {
  auto r = parse_command(R"({"cmd":"dialog_open","args":{"folder":true,"start":"/tmp/logs"}})");
  ASSERT_TRUE(r) << r.error().joined();
  const auto& a = std::get<OpenArgs>(r->args);
  EXPECT_TRUE(a.folder);
  EXPECT_EQ(a.start, "/tmp/logs");
  // Without the flag the dialog picks files, and the text "yes" below is refused instead of being
  // read as true.
  auto plain = parse_command(R"({"cmd":"dialog_open","args":{}})");
  ASSERT_TRUE(plain);
  EXPECT_FALSE(std::get<OpenArgs>(plain->args).folder);
  EXPECT_THAT(parse_command(R"({"cmd":"dialog_open","args":{"folder":"yes"}})"),
              FailsWith("命令 dialog_open 的参数 folder 类型错误：需要布尔值"));
}

TEST(ShellCommands, FilterPatternsCoverBothLetterCases) {
  // Each extension gives a lower-case and then an upper-case pattern, whatever case it came in:
  // "BLF" yields *.blf and *.BLF. Digits stay as they are, and the label does not appear in the
  // result.
  FileFilter f{"CAN 日志", {"asc", "BLF", "log2"}};
  EXPECT_EQ(filter_patterns(f),
            (std::vector<std::string>{"*.asc", "*.ASC", "*.blf", "*.BLF", "*.log2", "*.LOG2"}));
}

TEST(ShellCommands, ReplyEnvelopeRoundTrips) {
  // The replies are parsed back instead of compared as text, so the check holds whether or not the
  // writer escapes the Chinese characters.
  auto ok = json::parse(reply_ok(json::Value("已保存")));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->find("ok")->as_string(), "已保存");
  auto err = json::parse(reply_error("未知操作 · x"));
  ASSERT_TRUE(err);
  EXPECT_EQ(err->find("error")->as_string(), "未知操作 · x");
  // A command with nothing to return still sends the ok member, so success can be told from
  // failure by which key is present.
  EXPECT_EQ(reply_ok(nullptr), R"({"ok":null})");
}

}  // namespace
}  // namespace kv::shell
