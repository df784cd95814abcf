#include "workspace/project.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fmt/format.h>

#include <array>
#include <filesystem>

#include "db/dbc_reader.h"
#include "db/merge.h"
#include "formats/asc.h"
#include "formats/formats.h"
#include "json/reader.h"
#include "json/writer.h"
#include "records/db_forms.h"
#include "records/frame_forms.h"
#include "records/workspace_forms.h"
#include "support/same_text.h"
#include "workspace/demo.h"
#include "workspace/library.h"
#include "workspace/project_helpers.h"

namespace kv::workspace {
namespace {

using namespace test;
namespace fs = std::filesystem;

// Frames as the log formats give them back: the same identity, times, flags and payload.
std::vector<std::string> frame_lines(const formats::Log& log) {
  std::vector<std::string> out;
  for (const Frame& f : log.frames)
    out.push_back(json::to_compact(write_frame_json(f))
                      .substr(0, json::to_compact(write_frame_json(f)).find(",\"source\"")));
  return out;
}

const std::string kEmptyDb = json::to_compact(write_db_json(Db{}));

class ProjectFile : public ScratchTest {
 protected:
  // A project whose current log was imported from dir/logs/a.asc, with a database bound to
  // dir/motor.dbc and three project logs: one referenced file, one embedded, one referenced.
  Project referenced_project() {
    fs::create_directories(dir() / "logs");
    write_all(dir() / "logs" / "a.asc", kSmallAsc);
    write_all(dir() / "logs" / "b.asc", kSmallAsc);
    write_all(dir() / "logs" / "c.asc", kSmallAsc);
    write_all(dir() / "motor.dbc", kMotorDbc);
    Project p;
    p.log = *open_log_file(path("logs/a.asc"));
    p.log.events.push_back(Mark{1500, 2500, 2200, 1, "区间"});
    p.db = *dbc::read_dbc(kMotorDbc, 1);
    merge::bind_file(p.db, path("motor.dbc"), 1);
    p.assets.sources.push_back(Origin{path("motor.dbc"), 1, std::string(kMotorDbc)});
    p.assets.logs.push_back(new_source(path("logs/b.asc"), *open_log_file(path("logs/b.asc"))));
    Source embedded = new_source("", *open_log_file(path("logs/c.asc")));
    embedded.asc = std::string(kSmallAsc);
    embedded.name = "内嵌";
    p.assets.logs.push_back(embedded);
    p.assets.logs.push_back(new_source(path("logs/c.asc"), *open_log_file(path("logs/c.asc"))));
    p.name = "demo";
    return p;
  }

  json::Value saved_root(const std::string& file) {
    auto v = json::parse(read_all(file));
    EXPECT_THAT(v, Succeeds());
    return v ? *v : json::Value();
  }
};

TEST_F(ProjectFile, PlainSaveWritesSevenKeysRelativePathsAndReadsBack) {
  Project p = referenced_project();
  json::Value ui = json::Object{{"directory", json::Value("/somewhere")},
                                {"seq", json::Value(3u)},
                                {"includeLogs", json::Array{json::Value(0u)}},
                                {"includeDb", json::Array{json::Value(1u)}}};
  const std::string target = path("p.kvp");
  ASSERT_THAT(save_project(p, target, ui, false), Succeeds());

  const std::string text = read_all(target);
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_EQ(text.back(), '}');
  // Written member by member, it is still exactly the compact text of its own tree: every
  // object's keys in byte order, nothing between the tokens.
  EXPECT_EQ(text, json::to_compact(saved_root(target)));
  // The keys in byte order, each once, at the top level.
  size_t at = 0;
  for (const char* key : {"\"asc\":", "\"assets\":", "\"db\":", "\"events\":", "\"log\":",
                          "\"ui\":", "\"version\":2}"}) {
    size_t next = text.find(key, at);
    ASSERT_NE(next, std::string::npos) << key;
    at = next;
  }
  json::Value root = saved_root(target);
  EXPECT_EQ(root.as_object().size(), 7u);
  EXPECT_EQ(root["asc"], json::Value(""));
  EXPECT_EQ(root["log"], json::Value("logs/a.asc"));
  EXPECT_EQ(root["db"]["files"], json::Value(json::Array{json::Value("motor.dbc")}));
  EXPECT_EQ(root["assets"]["logs"].as_array()[0]["path"], json::Value("logs/b.asc"));
  EXPECT_EQ(root["assets"]["logs"].as_array()[1]["path"], json::Value(""));
  EXPECT_EQ(root["assets"]["sources"].as_array()[0]["path"], json::Value("motor.dbc"));
  EXPECT_EQ(root["assets"]["label"], json::Value("a.asc"));  // an empty label is filled in
  // A plain save drops "includeLogs" and keeps "includeDb" as the front-end sent it.
  EXPECT_EQ(root["ui"].find("includeLogs"), nullptr);
  EXPECT_NE(root["ui"].find("includeDb"), nullptr);
  EXPECT_EQ(root["ui"]["directory"], json::Value("/somewhere"));

  auto back = open_project(target, std::nullopt);
  ASSERT_THAT(back, Succeeds());
  EXPECT_EQ(back->log.frames, p.log.frames);
  EXPECT_EQ(back->log.events, p.log.events);
  EXPECT_EQ(back->log.name, path("logs/a.asc"));
  EXPECT_EQ(back->db, p.db);  // paths absolute again
  EXPECT_EQ(back->assets.logs.size(), 3u);
  EXPECT_EQ(back->assets.logs[0].path, path("logs/b.asc"));
  EXPECT_EQ(back->assets.sources, p.assets.sources);
  EXPECT_EQ(back->assets.label, "a.asc");
  EXPECT_EQ(back->name, "p");
  EXPECT_EQ(back->ui, root["ui"]);
}

// Saved and opened through a linked folder, the stored paths lead back to the files they were made
// from, not to whatever sits where the link's own path would lead.
TEST_F(ProjectFile, AProjectInALinkedFolderReopensWithItsOwnFiles) {
  Project p = referenced_project();
  fs::create_directories(dir() / "proj");
  fs::create_directories(dir() / "l1" / "l2" / "logs");
  fs::create_directory_symlink(dir() / "proj", dir() / "l1" / "l2" / "via");
  // Where "../logs/b.asc" from the link's path would land.
  write_all(dir() / "l1" / "l2" / "logs" / "b.asc", "decoy");
  const std::string target = (dir() / "l1" / "l2" / "via" / "p.kvp").string();
  ASSERT_THAT(save_project(p, target, json::Value::object(), false), Succeeds());
  EXPECT_EQ(saved_root(target)["assets"]["logs"].as_array()[0]["path"],
            json::Value("../logs/b.asc"));

  auto back = open_project(target, std::nullopt);
  ASSERT_THAT(back, Succeeds());
  EXPECT_TRUE(fs::equivalent(back->log.name, dir() / "logs" / "a.asc")) << back->log.name;
  EXPECT_TRUE(fs::equivalent(back->assets.logs[0].path, dir() / "logs" / "b.asc"))
      << back->assets.logs[0].path;
  EXPECT_TRUE(fs::equivalent(back->db.files.at(0), dir() / "motor.dbc")) << back->db.files.at(0);
  EXPECT_TRUE(fs::equivalent(back->assets.sources.at(0).path, dir() / "motor.dbc"));
}

TEST_F(ProjectFile, MovedProjectFolderStaysOpenable) {
  Project p = referenced_project();
  ASSERT_TRUE(save_project(p, path("p.kvp"), json::Value::object(), false));
  const fs::path moved = dir().string() + "_moved";
  fs::remove_all(moved);
  fs::rename(dir(), moved);
  auto back = open_project((moved / "p.kvp").string(), std::nullopt);
  fs::rename(moved, dir());
  ASSERT_THAT(back, Succeeds());
  EXPECT_EQ(back->log.name, (moved / "logs" / "a.asc").string());
  EXPECT_EQ(back->db.files[0], (moved / "motor.dbc").string());
  EXPECT_EQ(back->log.frames.size(), 4u);
}

TEST_F(ProjectFile, DemoLogAndVanishedFilesAreEmbedded) {
  Project p = referenced_project();
  // A file named like the demo log in the current folder does not make the demo log referenced.
  const fs::path cwd = fs::current_path();
  fs::current_path(dir());
  write_all(dir() / "motor_run.asc", kSmallAsc);
  p.log.name = std::string(kMotorLogName);
  auto saved = save_project(p, path("demo.kvp"), json::Value::object(), false);
  fs::current_path(cwd);
  ASSERT_THAT(saved, Succeeds());
  json::Value root = saved_root(path("demo.kvp"));
  EXPECT_EQ(root["log"], json::Value(""));
  EXPECT_EQ(root["asc"], json::Value(*formats::log_to_text(p.log)));

  Project q = referenced_project();
  fs::remove(dir() / "logs" / "a.asc");
  ASSERT_TRUE(save_project(q, path("gone.kvp"), json::Value::object(), false));
  auto back = open_project(path("gone.kvp"), std::nullopt);
  ASSERT_THAT(back, Succeeds());
  EXPECT_EQ(back->log.name, "");
  EXPECT_EQ(frame_lines(back->log), frame_lines(q.log));
  EXPECT_EQ(back->log.events, q.log.events);  // anchors survive through "events"
}

TEST_F(ProjectFile, BundleKeepsListedLogsInTheirOwnOrder) {
  Project p = referenced_project();
  json::Value ui =
      json::Object{{"includeLogs", json::Array{json::Value(2u), json::Value(0u), json::Value(0u)}},
                   {"directory", json::Value("/x")}};
  ASSERT_THAT(save_project(p, path("b.kvp"), ui, true), Succeeds());
  json::Value root = saved_root(path("b.kvp"));
  json::Array logs = root["assets"]["logs"].as_array();
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_EQ(logs[0]["name"], json::Value("b.asc"));
  EXPECT_EQ(logs[1]["name"], json::Value("c.asc"));
  for (const json::Value& l : logs) {
    EXPECT_EQ(l.find("path")->as_string(), std::string());
    EXPECT_FALSE(l.find("asc")->as_string().empty());
  }
  EXPECT_TRUE(root["assets"]["sources"].as_array().empty());
  EXPECT_TRUE(root["db"]["files"].as_array().empty());
  EXPECT_TRUE(root["db"]["bindings"].as_object().empty());
  EXPECT_EQ(root["ui"]["directory"], json::Value(""));
  EXPECT_EQ(root["ui"].find("includeLogs"), nullptr);
  EXPECT_EQ(root["log"], json::Value(""));
  EXPECT_FALSE(root["asc"].as_string().empty());
  // The bundle opens without any of the files.
  fs::remove_all(dir() / "logs");
  auto back = open_project(path("b.kvp"), std::nullopt);
  ASSERT_THAT(back, Succeeds());
  EXPECT_EQ(frame_lines(back->log), frame_lines(p.log));
  EXPECT_EQ(back->assets.logs.size(), 2u);
  EXPECT_TRUE(open_source(back->assets.logs[1]));
  // The project itself was not changed by the save.
  EXPECT_EQ(p.assets.logs[0].path, path("logs/b.asc"));
  EXPECT_EQ(p.db.files.size(), 1u);
}

TEST_F(ProjectFile, BundleWithoutListEmbedsEveryLog) {
  Project p = referenced_project();
  ASSERT_TRUE(save_project(p, path("b.kvp"), json::Value::object(), true));
  json::Value root = saved_root(path("b.kvp"));
  EXPECT_EQ(root["assets"]["logs"].as_array().size(), 3u);
  EXPECT_EQ(root["ui"]["directory"], json::Value(""));
  EXPECT_EQ(read_all(dir() / "b.kvp"), json::to_compact(root));
}

TEST_F(ProjectFile, FailedBundleLeavesTheTargetUntouched) {
  Project p = referenced_project();
  write_all(dir() / "b.kvp", "old content");
  struct Case {
    json::Value ui;
    std::string error;
  } cases[] = {
      {json::Object{{"includeLogs", json::Array{json::Value(3u)}}}, "日志清单已变化"},
      {json::Object{{"includeLogs", json::Value("0")}},
       "invalid type: string \"0\", expected a sequence"},
      {json::Object{{"includeLogs", json::Array{json::Value(-1)}}},
       "invalid value: integer `-1`, expected u64"},
      {json::Object{{"includeDb", json::Value(1u)}},
       "invalid type: integer `1`, expected a sequence"},
  };
  for (const Case& c : cases) {
    EXPECT_THAT(save_project(p, path("b.kvp"), c.ui, true), FailsWith(c.error));
    EXPECT_EQ(read_all(dir() / "b.kvp"), "old content");
  }
  // A bundled log whose file has gone.
  fs::remove(dir() / "logs" / "b.asc");
  EXPECT_THAT(save_project(p, path("b.kvp"), json::Value::object(), true),
              FailsWith("缺少日志 · " + path("logs/b.asc") + ": No such file or directory"));
  EXPECT_EQ(read_all(dir() / "b.kvp"), "old content");
  for (const auto& e : fs::directory_iterator(dir())) EXPECT_NE(e.path().extension(), ".tmp");
}

// A received project may name any file as a library log; a bundle carries only what the log
// readers read from it, written anew: never the file's own bytes, and nothing of a file that does
// not read as a log.
TEST_F(ProjectFile, ABundleCarriesOnlyWhatReadsAsALog) {
  write_all(dir() / "notes.asc",
            std::string("// KEEP-OUT comment line\n") + std::string(kSmallAsc));
  write_all(dir() / "hosts", "127.0.0.1 localhost\n");
  write_all(dir() / "other.kvp", R"({"version":2,"db":{}})");
  write_all(dir() / "comments.asc", "// nothing but a comment\n");
  Project p;
  p.assets.logs.push_back(new_source(path("notes.asc"), formats::Log{}));
  ASSERT_THAT(save_project(p, path("b.kvp"), json::Value::object(), true), Succeeds());
  const std::string bundle = read_all(dir() / "b.kvp");
  EXPECT_EQ(bundle.find("KEEP-OUT"), std::string::npos);
  EXPECT_NE(bundle.find("0.001000 1 100 Rx d 2 01 02"), std::string::npos);

  for (const char* name : {"hosts", "other.kvp", "comments.asc"}) {
    Project q;
    q.assets.logs.push_back(new_source(path(name), formats::Log{}));
    write_all(dir() / "q.kvp", "old");
    EXPECT_FALSE(save_project(q, path("q.kvp"), json::Value::object(), true)) << name;
    EXPECT_EQ(read_all(dir() / "q.kvp"), "old") << name;
  }
}

TEST_F(ProjectFile, BundleThinsTheDatabaseToTheListedChannels) {
  Project p = referenced_project();
  Db second = *dbc::read_dbc(
      "BU_: ECU2\n\nBO_ 512 Other: 8 ECU2\n SG_ X : 0|8@1+ (1,0) [0|255] \"\" ECU2\n", 2);
  ASSERT_TRUE(merge::rebuild_db(p.db, second, true));
  ASSERT_EQ(p.db.messages.size(), 3u);
  Signal s;
  s.name = "X";
  s.bits = 8;
  s.little = true;
  auto trace = [&](uint16_t ch, bool temporary) {
    return write_trace_json(Trace{Key{ch, 0x200, false}, s, temporary});
  };
  json::Value ui =
      json::Object{{"includeDb", json::Array{json::Value(1u)}},
                   {"traces", json::Array{trace(1, false), trace(2, false), trace(2, true)}}};
  ASSERT_THAT(save_project(p, path("b.kvp"), ui, true), Succeeds());
  json::Value root = saved_root(path("b.kvp"));
  auto db = read_db_json(root["db"]);
  ASSERT_TRUE(db);
  ASSERT_EQ(db->messages.size(), 2u);
  for (const Message& m : db->messages) EXPECT_EQ(m.key.channel, 1);
  EXPECT_EQ(db->channel_nodes.count(2), 0u);
  EXPECT_EQ(db->nodes, (std::vector<std::string>{"MCU", "VCU"}));
  const json::Array& traces = root["ui"]["traces"].as_array();
  ASSERT_EQ(traces.size(), 2u);
  EXPECT_EQ(traces[0], trace(1, false));
  EXPECT_EQ(traces[1], trace(2, true));
  EXPECT_EQ(root["ui"].find("includeDb"), nullptr);

  // A snapshot without traces gains "traces": null.
  ASSERT_TRUE(save_project(p, path("c.kvp"), json::Object{{"includeDb", json::Array{}}}, true));
  EXPECT_EQ(saved_root(path("c.kvp"))["ui"]["traces"], json::Value(nullptr));
}

TEST_F(ProjectFile, SaveRefusesInputFilesAndBadTargetsButNotALeftoverTemporaryFile) {
  Project p = referenced_project();
  for (const std::string& target :
       {path("logs/a.asc"), path("motor.dbc"), path("logs/c.asc"), path("logs/../logs/b.asc")})
    EXPECT_THAT(save_project(p, target, json::Value::object(), false),
                FailsWith("请选择新文件，不能覆盖输入文件"));
  EXPECT_EQ(read_all(dir() / "logs" / "a.asc"), kSmallAsc);
  EXPECT_THAT(save_project(p, "", json::Value::object(), false), FailsWith("无效路径"));
  EXPECT_THAT(save_project(p, "/", json::Value::object(), false), FailsWith("无效路径"));

  // A leftover named with this process's id, as temporary files once were, is not in the way and
  // not touched.
  write_all(dir() / "p.kvp", "target");
  const std::string temp = path("p." + std::to_string(::getpid()) + ".tmp");
  write_all(temp, "temp");
  EXPECT_THAT(save_project(p, path("p.kvp"), json::Value::object(), false), Succeeds());
  EXPECT_NE(read_all(dir() / "p.kvp"), "target");
  EXPECT_EQ(read_all(temp), "temp");
}

TEST_F(ProjectFile, VersionAndShapeRefusals) {
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {R"({"db":{}})", "缺少版本"},
      {R"({"version":2.0,"db":{}})", "缺少版本"},
      {R"({"version":-1,"db":{}})", "缺少版本"},
      {R"({"version":"2","db":{}})", "缺少版本"},
      {R"([2])", "缺少版本"},
      {R"({"version":3,"db":{}})", "不支持的工程版本"},
      {R"({"version":0})", "不支持的工程版本"},
      {R"({"version":2})", "invalid type: null, expected struct Db"},
      // The records are read straight from the text, so their errors say where.
      {R"({"version":2,"db":"x"})",
       "invalid type: string \"x\", expected struct Db at line 1 column 21"},
      {R"({"version":2,"db":{},"events":[{"us":1}]})", "missing field `end` at line 1 column 39"},
      {R"({"version":2,"db":{}})", "missing field `messages` at line 1 column 20"},
      {R"({"version":2,"asc":"garbage line\n"})", ""},
      {R"({"version":2,)", ""},
  };
  for (const Case& c : cases) {
    write_all(dir() / "x.kvp", c.text);
    auto r = open_project(path("x.kvp"), std::nullopt);
    ASSERT_FALSE(r) << c.text;
    if (!c.error.empty()) {
      EXPECT_EQ(r.error().joined(), c.error) << c.text;
    }
  }
  write_all(dir() / "x.kvp", R"({"version":2,"db":)" + kEmptyDb + R"(,"log":"nowhere.asc"})");
  EXPECT_THAT(open_project(path("x.kvp"), std::nullopt),
              FailsWith("缺少日志 · " + path("nowhere.asc") + ": No such file or directory"));
  EXPECT_THAT(open_project(path("none.kvp"), std::nullopt),
              FailsWith(path("none.kvp") + " · No such file or directory (os error 2)"));
  EXPECT_THAT(open_project("", std::nullopt), FailsWith("路径无效"));
}

// The file is read member by member from its text, yet decides as a reading of the whole document
// would: the syntax of all of it first, then the checks in their own order wherever the members
// stand, a member given twice at its last place.
TEST_F(ProjectFile, MembersAreCheckedInTheirOwnOrderWhereverTheyStand) {
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      // The version is checked first, though written last.
      {R"({"db":{"messages":1},"events":7,"version":3})", "不支持的工程版本"},
      {R"({"db":{"messages":1},"version":"2"})", "缺少版本"},
      // A syntax error anywhere wins over every record's error.
      {R"({"db":{"messages":1},"version":2,"ui":[1,2})", "expected `,` or `]` at line 1 column 43"},
      {R"({"db":{},"version":2} x)", "trailing characters at line 1 column 23"},
      // The log comes before the database, the marks before it too.
      {R"({"db":{"messages":1},"version":2,"events":[{"us":1}]})",
       "missing field `end` at line 1 column 51"},
      // Positions count the lines before the member.
      {"{\n\"version\": 2,\n\"db\": {\"messages\": 1}\n}",
       "invalid type: integer `1`, expected a sequence at line 3 column 21"},
  };
  for (const Case& c : cases) {
    write_all(dir() / "x.kvp", c.text);
    EXPECT_THAT(open_project(path("x.kvp"), std::nullopt), FailsWith(c.error)) << c.text;
  }
  // A member given twice counts at its last place, before and after the others.
  write_all(dir() / "x.kvp", R"({"version":3,"ui":{"a":1},"db":{"messages":1},"db":)" + kEmptyDb +
                                 R"(,"version":2,"ui":{"b":2}})");
  auto twice = open_project(path("x.kvp"), std::nullopt);
  ASSERT_THAT(twice, Succeeds());
  EXPECT_EQ(twice->ui, (json::Value(json::Object{{"b", json::Value(2u)}})));
}

TEST_F(ProjectFile, EmbeddedTextWinsAndEventsReplaceOnlyWhenAnArray) {
  const std::string asc = json::to_compact(json::Value(std::string(kSmallAsc)));
  write_all(dir() / "x.kvp",
            R"({"version":2,"db":)" + kEmptyDb + R"(,"log":"nowhere.asc","asc":)" + asc + "}");
  auto r = open_project(path("x.kvp"), std::nullopt);
  ASSERT_THAT(r, Succeeds());
  EXPECT_EQ(r->log.frames.size(), 4u);
  EXPECT_EQ(r->log.name, "");
  EXPECT_EQ(r->ui, json::Value(nullptr));
  EXPECT_TRUE(r->assets.logs.empty());

  const std::string with_mark = std::string(kSmallAsc) + "// KV 500 -1 5ZCv5Yqo\n";
  const std::string asc2 = json::to_compact(json::Value(with_mark));
  for (const char* events : {R"({"a":1})", R"("text")"}) {
    write_all(dir() / "x.kvp", R"({"version":2,"db":[{},[],[],{},[],[],{}],"asc":)" + asc2 +
                                   R"(,"events":)" + events + "}");
    auto e = open_project(path("x.kvp"), std::nullopt);
    ASSERT_THAT(e, Succeeds());
    EXPECT_EQ(e->log.events.size(), 1u);
  }
  write_all(dir() / "x.kvp",
            R"({"version":2,"db":)" + kEmptyDb + R"(,"asc":)" + asc2 + R"(,"events":[]})");
  auto none = open_project(path("x.kvp"), std::nullopt);
  ASSERT_THAT(none, Succeeds());
  EXPECT_TRUE(none->log.events.empty());
}

TEST_F(ProjectFile, RelocateReplacesTheReferencedLogUnchanged) {
  write_all(dir() / "elsewhere.asc", kSmallAsc);
  write_all(dir() / "x.kvp",
            R"({"version":2,"db":)" + kEmptyDb + R"(,"log":"/no/such/dir/a.asc"})");
  auto r = open_project(path("x.kvp"), path("elsewhere.asc"));
  ASSERT_THAT(r, Succeeds());
  EXPECT_EQ(r->log.name, path("elsewhere.asc"));
  EXPECT_EQ(r->log.frames.size(), 4u);
}

TEST_F(ProjectFile, AnInvalidStoredDatabaseFailsTheOpen) {
  Db db = *dbc::read_dbc(kMotorDbc, 1);
  db.messages.push_back(db.messages.front());  // a duplicate key
  write_all(dir() / "x.kvp", R"({"version":2,"db":)" + json::to_compact(write_db_json(db)) + "}");
  EXPECT_FALSE(open_project(path("x.kvp"), std::nullopt));
}

}  // namespace
}  // namespace kv::workspace

namespace kv::workspace {
namespace {

using namespace test;

// A log whose text spans many of the slices an embedded log is read in: classic, FD and error
// frames, a frame note and a mark.
std::string long_log_text(size_t frames, size_t bad_line = 0) {
  std::string t = "base hex  timestamps absolute\nno internal events logged\n// KV 0 -1 5ZCv5Yqo\n";
  for (size_t i = 0; i < frames; ++i) {
    const std::string at = fmt::format("{}.{:06}", i / 10000, (i % 10000) * 100);
    if (t.size() > 0 && i + 4 == bad_line) t += at + " 1 123 Rx d 9 00\n";
    else if (i % 7 == 3)
      t += at + " CANFD 1 Rx 123 1 0 9 12 00 01 02 03 04 05 06 07 08 09 0A 0B 0 0 3000 0 0 0 0 0\n";
    else if (i % 101 == 5) t += at + " 2 ErrorFrame\n";
    else
      t += fmt::format("{} 1 {:X} Tx d 8 {:02X} 01 02 03 04 05 06 07\n", at, 0x100 + i % 5,
                       i & 0xFF);
  }
  return t;
}

using Calls = std::vector<std::array<uint64_t, 3>>;
formats::Progress recorder(Calls& calls) {
  return [&calls](uint64_t total, uint64_t done, std::span<const Frame> f) {
    calls.push_back({total, done, f.size()});
    return true;
  };
}

class EmbeddedLog : public ScratchTest {};

TEST_F(EmbeddedLog, SavedTextIsTheWholeLogTextAndReadsBackFrameForFrame) {
  Project p;
  p.log = *formats::import_bytes(long_log_text(150'000), "not-a-file.asc");
  p.log.events.push_back(Mark{1500, 2500, 2200, 1, "区间"});
  const std::string target = path("big.kvp");
  ASSERT_THAT(save_project(p, target, json::Value::object(), false), Succeeds());

  std::string expected = "{\"asc\":";
  json::StringSink sink{expected};
  json::write_string(sink, *formats::log_to_text(p.log));
  expected += ",\"assets\":";
  const std::string file = read_all(target);
  ASSERT_GT(expected.size(), 6u << 20);  // text of more than one slice group
  ASSERT_TRUE(kv::test::same_text(std::string_view(file).substr(0, expected.size()), expected));

  Calls whole_calls, open_calls;
  auto whole = formats::import_bytes(*formats::log_to_text(p.log), kEmbeddedLogName,
                                     recorder(whole_calls), {.threads = 1});
  ASSERT_THAT(whole, Succeeds());
  // On one thread the open reports where the whole text's reader does.
  auto opened = open_project(target, std::nullopt, recorder(open_calls), {.threads = 1});
  ASSERT_THAT(opened, Succeeds());
  EXPECT_TRUE(kv::test::same_elements(frame_lines(opened->log), frame_lines(p.log)));
  EXPECT_EQ(opened->log.events.size(), p.log.events.size());
  EXPECT_EQ(open_calls, whole_calls);

  // On many threads each group of lines is read in slices: the same log and index, progress
  // that only goes forward.
  Calls spread_calls;
  auto spread = open_project(target, std::nullopt, recorder(spread_calls), {.threads = 4});
  ASSERT_THAT(spread, Succeeds());
  EXPECT_TRUE(kv::test::same_elements(frame_lines(spread->log), frame_lines(p.log)));
  EXPECT_EQ(spread->log.index, whole->index);
  EXPECT_EQ(spread->log.latest_us, whole->latest_us);
  EXPECT_EQ(spread->log.out_of_order, whole->out_of_order);
  ASSERT_FALSE(spread_calls.empty());
  for (size_t i = 1; i < spread_calls.size(); ++i) {
    EXPECT_EQ(spread_calls[i][0], spread_calls[0][0]);
    EXPECT_GE(spread_calls[i][1], spread_calls[i - 1][1]);
    EXPECT_GE(spread_calls[i][2], spread_calls[i - 1][2]);
  }
  EXPECT_LE(spread_calls.back()[1], spread_calls.back()[0]);
}

TEST_F(EmbeddedLog, AFaultyLineFailsAsInTheWholeText) {
  std::vector<size_t> bad_lines = {10, 120'000};
  // Groups of lines are handed on at the start of a 4096-line progress period once some 4 MiB are
  // held: a faulty line just after each such start, so that one stands in the second group's
  // first slice, wherever that group begins.
  for (size_t period = 15; period <= 26; ++period) bad_lines.push_back(period * 4096 + 2);
  for (size_t bad : bad_lines) {
    SCOPED_TRACE(bad);
    const std::string text = long_log_text(130'000, bad);
    std::string doc = "{\"asc\":";
    json::StringSink sink{doc};
    json::write_string(sink, text);
    doc += ",\"version\":2}";
    write_all(dir() / "bad.kvp", doc);
    auto whole = formats::import_bytes(text, kEmbeddedLogName);
    ASSERT_FALSE(whole);
    for (size_t threads : {1, 4})
      EXPECT_THAT(open_project(path("bad.kvp"), std::nullopt, {}, {.threads = threads}),
                  FailsWith(whole.error().joined()))
          << threads << " threads";
  }
}

// A frame whose origin time differs from its time is written after a note line: wherever a group
// of lines ends between a note and its frame, the next group's reader takes the note over.
TEST_F(EmbeddedLog, ANoteBeforeAGroupsFirstLineStillNamesItsFrame) {
  Project p;
  p.log = *formats::import_bytes(long_log_text(150'000), "not-a-file.asc");
  // Every frame noted: note and frame lines alternate, so any group may end after a note.
  for (Frame& f : p.log.frames) f.set_original(f.us + 7);
  const std::string target = path("noted.kvp");
  ASSERT_THAT(save_project(p, target, json::Value::object(), false), Succeeds());
  for (size_t threads : {1, 4}) {
    auto opened = open_project(target, std::nullopt, {}, {.threads = threads});
    ASSERT_THAT(opened, Succeeds());
    EXPECT_TRUE(kv::test::same_elements(frame_lines(opened->log), frame_lines(p.log)))
        << threads << " threads";
  }
}

TEST_F(EmbeddedLog, InvalidUtf8InTheTextIsTheReadersError) {
  const std::string text = long_log_text(100'000, 50'000);  // a faulty line before the bad byte
  std::string doc = "{\"asc\":\"" + text.substr(0, text.size() - 1) + "\xC3\"" + ",\"version\":2}";
  for (size_t at = doc.find('\n'); at != std::string::npos; at = doc.find('\n', at))
    doc.replace(at, 1, "\\n");
  write_all(dir() / "utf8.kvp", doc);
  auto opened = open_project(path("utf8.kvp"), std::nullopt);
  ASSERT_FALSE(opened);
  EXPECT_NE(opened.error().joined().find("invalid unicode code point"), std::string::npos)
      << opened.error().joined();
}

}  // namespace
}  // namespace kv::workspace
