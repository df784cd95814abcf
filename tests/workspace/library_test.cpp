#include "workspace/library.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "db/dbc_reader.h"
#include "db/merge.h"
#include "formats/asc.h"
#include "json/writer.h"
#include "support/case_name.h"
#include "workspace/demo.h"
#include "workspace/masks.h"
#include "workspace/project_helpers.h"

namespace kv::workspace {
namespace {

using namespace test;
namespace fs = std::filesystem;

class Library : public ScratchTest {
 protected:
  json::Value view_ui(uint64_t seq, const char* query) {
    return json::Object{{"seq", json::Value(seq)},
                        {"b", json::Value(seq + 1)},
                        {"left", json::Value(0.25)},
                        {"right", json::Value(0.75)},
                        {"filter", json::Object{{"query", json::Value(query)}}},
                        {"traces", json::Array{}}};
  }
};

TEST_F(Library, SwitchingAwayAndBackRestoresEveryView) {
  write_all(dir() / "b.asc", kSmallAsc);
  Project p;
  p.log = log_of({frame(1, 0x10, 100, {1}), frame(1, 0x10, 200, {2})}, std::string(kMotorLogName));
  p.log.events.push_back(Mark{150, -1, std::nullopt, 1, "点"});
  p.assets.label = "demo";
  p.name = "proj";
  p.assets.logs.push_back(new_source(path("b.asc"), *open_log_file(path("b.asc"))));

  const std::string demo_text = *formats::log_to_text(p.log);
  FrameView view;
  ASSERT_TRUE(add_mask_bits(view, Key{1, 0x10, false}, std::vector<uint64_t>{3}));
  auto fresh = save_log_view(p, 0, *open_source(p.assets.logs[0]), view_ui(1, "10"), view);
  ASSERT_THAT(fresh, Succeeds());
  EXPECT_TRUE(fresh->manual.empty());  // the entry had never been shown
  EXPECT_EQ(p.log.name, path("b.asc"));
  EXPECT_EQ(p.assets.label, "b.asc");
  ASSERT_EQ(p.assets.logs.size(), 1u);
  const Source& demo = p.assets.logs[0];
  EXPECT_EQ(demo.name, "demo");
  EXPECT_EQ(demo.path, "");  // the demo log is stored embedded
  EXPECT_EQ(demo.asc, demo_text);
  EXPECT_EQ(demo.count, 2u);
  EXPECT_EQ(
      json::to_compact(demo.view),
      R"({"b":2,"filter":{"query":"10"},"left":0.25,"masks":{"baseline":null,"effective":[[{"channel":1,"extended":false,"id":16},[8,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]]],"manual":[[{"channel":1,"extended":false,"id":16},[8,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]]]},"right":0.75,"seq":1})");
  EXPECT_EQ(json::to_compact(p.ui), R"({"traces":[]})");  // the six keys went into the view

  // Back again: the demo's view returns into `ui` and its masks into the fresh view.
  auto back = save_log_view(p, 0, *open_source(p.assets.logs[0]), view_ui(3, "100"), *fresh);
  ASSERT_THAT(back, Succeeds());
  EXPECT_EQ(p.log.frames.size(), 2u);
  EXPECT_EQ(p.log.events, (std::vector<Mark>{Mark{150, -1, std::nullopt, 1, "点"}}));
  EXPECT_EQ(p.assets.label, "demo");
  EXPECT_EQ(back->manual, view.manual);
  EXPECT_EQ(back->effective, view.effective);
  EXPECT_EQ(*p.ui.find("seq"), json::Value(1u));
  EXPECT_EQ(*p.ui.find("b"), json::Value(2u));
  EXPECT_EQ(*p.ui.find("filter"), (json::Value(json::Object{{"query", json::Value("10")}})));
  ASSERT_EQ(p.assets.logs.size(), 1u);
  EXPECT_EQ(p.assets.logs[0].path, path("b.asc"));  // a file log keeps its path and no text
  EXPECT_EQ(p.assets.logs[0].asc, "");
  EXPECT_EQ(*p.assets.logs[0].view.find("seq"), json::Value(3u));
}

TEST_F(Library, SwitchRefusalsChangeNothing) {
  Project p;
  p.log = log_of({frame(1, 0x10, 100)}, "x.asc");
  Source bad;
  bad.asc = std::string(kSmallAsc);
  json::Value zero_key = json::Object{{"channel", json::Value(0u)}, {"id", json::Value(1u)}};
  json::Value pair = json::Array{zero_key, json::Array{}};
  json::Value masks = json::Object{{"manual", json::Array{pair}}};
  bad.view = json::Object{{"masks", masks}};
  p.assets.logs.push_back(bad);
  const Project before = p;
  FrameView view;
  EXPECT_THAT(save_log_view(p, 0, log_of({}), json::Value(3u), view), FailsWith("工程视图无效"));
  EXPECT_THAT(save_log_view(p, 1, log_of({}), json::Value::object(), view), FailsWith("无效日志"));
  EXPECT_THAT(save_log_view(p, 0, *open_source(bad), json::Value::object(), view),
              FailsWith("通道应在 1–256 之间"));
  EXPECT_EQ(p.log, before.log);
  EXPECT_EQ(p.assets, before.assets);
  EXPECT_EQ(p.ui, before.ui);
}

TEST_F(Library, ImportOverAnEmptyLogAddsNothing) {
  Project p;
  FrameView view;
  ASSERT_TRUE(save_log_view(p, std::nullopt, log_of({frame(1, 1, 5)}, "/d/new.asc"),
                            json::Value::object(), view));
  EXPECT_TRUE(p.assets.logs.empty());
  EXPECT_EQ(p.assets.label, "new.asc");
}

TEST_F(Library, SourcesOpenWithTheirOwnOrStoredMarks) {
  const std::string text = std::string(kSmallAsc) + "// KV 500 -1 5ZCv5Yqo\n";
  write_all(dir() / "m.asc", text);
  Source s = new_source(path("m.asc"), *open_log_file(path("m.asc")));
  EXPECT_EQ(s.name, "m.asc");
  EXPECT_EQ(s.count, 4u);
  s.events = {Mark{7, -1, std::nullopt, std::nullopt, "stored"}};
  EXPECT_EQ(open_source(s)->events.size(), 1u);
  EXPECT_EQ(open_source(s)->events[0].name, "启动");  // never shown: the file's marks
  s.view = json::Value::object();
  EXPECT_EQ(open_source(s)->events[0].name, "stored");
  EXPECT_EQ(open_source(s)->name, path("m.asc"));

  Source embedded = s;
  ASSERT_TRUE(embed_log(embedded));
  EXPECT_EQ(embedded.path, "");
  auto log = open_source(embedded);
  ASSERT_THAT(log, Succeeds());
  EXPECT_EQ(log->name, "");
  EXPECT_EQ(log->frames.size(), 4u);
  EXPECT_EQ(log->events[0].name, "stored");

  Source missing = new_source(path("gone.asc"), log_of({}));
  EXPECT_THAT(open_source(missing),
              FailsWith("缺少日志 · " + path("gone.asc") + ": No such file or directory"));
  EXPECT_THAT(embed_log(missing),
              FailsWith("缺少日志 · " + path("gone.asc") + ": No such file or directory"));
  EXPECT_EQ(missing.path, path("gone.asc"));
}

TEST_F(Library, DurationCountsMarkEndsAndCursors) {
  formats::Log log = log_of({frame(1, 1, 5'000'000)});
  log.events = {Mark{1'000'000, 7'000'000, std::nullopt, std::nullopt, "r"},
                Mark{3'000'000, -1, 6'000'000, std::nullopt, "p"}};
  EXPECT_EQ(new_source("a.asc", log).duration, 7'000'000u);
  log.events.pop_back();
  log.events[0].end = -1;
  EXPECT_EQ(new_source("a.asc", log).duration, 5'000'000u);
}

// What the log's file text names on disk when the log is left.
enum class OnDisk { Nothing, File, Folder };

struct LeftLogCase {
  const char* what;
  std::string_view name;  // the log's file text, relative to the working folder
  OnDisk disk;
  bool embedded;
};

class LeavingTheCurrentLog : public kv::test::InScratchTest,
                             public ::testing::WithParamInterface<LeftLogCase> {};

// A log is kept by reference only when its file text leads back to it; otherwise its entry
// carries the whole log, or switching back to it would find nothing to open.
TEST_P(LeavingTheCurrentLog, EmbedsEveryLogWithoutAReadableFileOfItsOwn) {
  const LeftLogCase& c = GetParam();
  if (c.disk == OnDisk::File) write_all(dir() / c.name, kSmallAsc);
  if (c.disk == OnDisk::Folder) fs::create_directory(dir() / c.name);
  Project p;
  p.name = "多路复用";
  p.log = log_of({frame(1, 0x200, 0, {0, 0xE2, 4, 0}), frame(1, 0x200, 10'000, {1, 0xCE, 0xFF, 1})},
                 std::string(c.name));
  p.log.events.push_back(Mark{5'000, -1, std::nullopt, std::nullopt, "点"});

  auto entry = source_of_log(p, json::Object{{"seq", json::Value(1u)}});
  ASSERT_THAT(entry, Succeeds());
  ASSERT_TRUE(entry->has_value());
  const Source& s = **entry;
  EXPECT_EQ(s.count, 2u);
  EXPECT_EQ(*s.view.find("seq"), json::Value(1u));
  if (!c.embedded) {
    EXPECT_EQ(s.path, c.name);
    EXPECT_EQ(s.asc, "");
    return;
  }
  EXPECT_EQ(s.path, "");
  EXPECT_EQ(s.name, c.name.empty() ? "多路复用" : c.name);
  auto back = open_source(s);  // what switching back opens
  ASSERT_THAT(back, Succeeds());
  ASSERT_EQ(back->frames.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(back->frames[i].us, p.log.frames[i].us);
    EXPECT_EQ(back->frames[i].data, p.log.frames[i].data);
  }
  EXPECT_EQ(back->events, p.log.events);
}

INSTANTIATE_TEST_SUITE_P(
    Library, LeavingTheCurrentLog,
    ::testing::Values(LeftLogCase{"no file text", "", OnDisk::Nothing, true},
                      LeftLogCase{"motor demo log beside a file of its name", kMotorLogName,
                                  OnDisk::File, true},
                      LeftLogCase{"multiplexing demo log", kMuxLogName, OnDisk::Nothing, true},
                      LeftLogCase{"dual channel demo log", kDualLogName, OnDisk::Nothing, true},
                      LeftLogCase{"file that does not exist", "gone.asc", OnDisk::Nothing, true},
                      LeftLogCase{"folder of the log's name", "logs", OnDisk::Folder, true},
                      LeftLogCase{"log read from its file", "b.asc", OnDisk::File, false}),
    kv::test::NameFromWhat());

TEST_F(Library, OutputPathGuardComparesCanonicalForms) {
  write_all(dir() / "log.asc", kSmallAsc);
  write_all(dir() / "a.dbc", kMotorDbc);
  write_all(dir() / "src.dbc", kMotorDbc);
  fs::create_symlink(dir() / "log.asc", dir() / "link.asc");
  Project p;
  p.log = log_of({}, path("log.asc"));
  p.db.files = {path("a.dbc")};
  p.assets.sources = {Origin{path("src.dbc"), 1, ""}};
  EXPECT_TRUE(check_output_path(p, path("new.kvp")));
  EXPECT_TRUE(check_output_path(p, path("src.dbc")));  // sources are not inputs here
  for (const char* t : {"log.asc", "link.asc", "./log.asc", "a.dbc"})
    EXPECT_THAT(check_output_path(p, path(t)), FailsWith("请选择新文件，不能覆盖输入文件")) << t;
  EXPECT_TRUE(is_project_input(p, path("link.asc")));
  EXPECT_FALSE(is_project_input(p, path("a.dbc")));
  EXPECT_TRUE(same_path("x", "x"));
  EXPECT_FALSE(same_path("x", ""));
}

TEST_F(Library, RelocateMovesEveryBindingOfTheOldFile) {
  write_all(dir() / "new.dbc", kMotorDbc);
  write_all(dir() / "other.dbc", "BU_: X\n\nBO_ 999 Other: 8 X\n");
  write_all(dir() / "bad.dbc", "BO_ nonsense\n");
  write_all(dir() / "latin1.dbc", "\xE9\n");
  Project p;
  p.db = *dbc::read_dbc(kMotorDbc, 2);
  merge::bind_file(p.db, "/old/m.dbc", 2);
  p.assets.sources = {Origin{"/old/m.dbc", 2, "t"}, Origin{"/old/m.dbc", 3, "u"},
                      Origin{"/x.dbc", 2, "v"}};
  const Project before = p;
  EXPECT_THAT(relocate_db(p, "/else.dbc", path("new.dbc")), FailsWith("找不到原始关联"));
  EXPECT_THAT(relocate_db(p, "/old/m.dbc", "/old/m.dbc"), FailsWith("该文件已关联"));
  EXPECT_THAT(relocate_db(p, "/old/m.dbc", path("none.dbc")),
              FailsWith(path("none.dbc") + " · No such file or directory"));
  EXPECT_THAT(relocate_db(p, "/old/m.dbc", path("latin1.dbc")),
              FailsWith(path("latin1.dbc") + " · stream did not contain valid UTF-8"));
  EXPECT_FALSE(relocate_db(p, "/old/m.dbc", path("bad.dbc")));
  EXPECT_THAT(relocate_db(p, "/old/m.dbc", path("other.dbc")),
              FailsWith("新 DBC 与 CAN 2 没有相同的报文 ID 和格式"));
  EXPECT_EQ(p.db, before.db);
  EXPECT_EQ(p.assets, before.assets);

  ASSERT_TRUE(relocate_db(p, "/old/m.dbc", path("new.dbc")));
  EXPECT_EQ(p.db.files, (std::vector<std::string>{path("new.dbc")}));
  EXPECT_EQ(p.db.bindings.at(2), (std::vector<std::string>{path("new.dbc")}));
  EXPECT_EQ(p.assets.sources[0].path, path("new.dbc"));
  EXPECT_EQ(p.assets.sources[1].path, path("new.dbc"));
  EXPECT_EQ(p.assets.sources[2].path, "/x.dbc");
  EXPECT_EQ(p.db.messages, before.db.messages);
  Project empty;
  EXPECT_THAT(relocate_db(empty, "", path("new.dbc")), FailsWith("找不到原始关联"));
}

}  // namespace
}  // namespace kv::workspace
