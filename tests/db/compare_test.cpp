#include "db/compare.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "db/dbc_reader.h"
#include "db/merge.h"
#include "json/writer.h"
#include "support/fails_with.h"

namespace kv::compare {
namespace {

using kv::test::FailsWith;

const std::string kPath = "/dbc/body.dbc";

const std::string kBase =
    "BU_: ECU Host\n"
    "BO_ 256 Engine: 8 ECU\n"
    " SG_ Speed : 0|16@1+ (1,0) [0|8000] \"rpm\" Host\n"
    " SG_ Temp : 16|8@1+ (1,-40) [-40|215] \"degC\" Host\n"
    "BO_ 257 Brake: 8 ECU\n"
    " SG_ Pressure : 0|16@1+ (0.1,0) [0|0] \"bar\" Host\n"
    "BO_ 2147484160 Ext: 8 ECU\n"
    " SG_ Level : 0|8@1+ (1,0) [0|0] \"\" Host\n";

struct Bench {
  Db db;
  std::map<std::string, std::string> files;
  std::optional<std::string> baseline;

  explicit Bench(const std::string& text, bool with_baseline = true) {
    Db file = *dbc::read_dbc(text, 1);
    merge::bind_file(file, kPath, 1);
    EXPECT_TRUE(merge::rebuild_db(db, file, false));
    files[kPath] = text;
    if (with_baseline) baseline = text;
  }
  ReadText reader() {
    return [this](const std::string& p) -> Result<std::string> {
      auto it = files.find(p);
      if (it == files.end()) return fail("No such file or directory (os error 2)");
      return it->second;
    };
  }
  Result<Outcome> run(const json::Value& arg) {
    return compare_dbc(db, baseline, kPath, 1, arg, reader());
  }
  json::Value preview() {
    auto r = run(json::Object{});
    EXPECT_TRUE(r) << r.error().joined();
    return r ? r->reply : json::Value();
  }
  // A merge call as the front-end makes it: the preview text it was given, then the choices.
  Result<Outcome> take(json::Array selected, json::Array parts = {}) {
    json::Object arg{{"preview", json::Value(json::to_compact(preview()))},
                     {"selected", json::Value(std::move(selected))},
                     {"parts", json::Value(std::move(parts))}};
    return run(json::Value(std::move(arg)));
  }
};

const json::Array& entries(const json::Value& pv) { return pv.find("entries")->as_array(); }
std::string kind(const json::Value& e) { return e.find("kind")->as_string(); }
std::string label(const json::Value& e) { return e.find("label")->as_string(); }

Message* message(Db& db, uint32_t id) {
  for (auto& m : db.messages)
    if (m.key.id == id) return &m;
  return nullptr;
}

std::string replace(std::string s, const std::string& from, const std::string& to) {
  s.replace(s.find(from), from.size(), to);
  return s;
}

TEST(DbCompare, NotBoundAndUnreadable) {
  Bench b(kBase);
  EXPECT_THAT(compare_dbc(b.db, b.baseline, "/other.dbc", 1, json::Object{}, b.reader()),
              FailsWith("未绑定此 DBC"));
  EXPECT_THAT(compare_dbc(b.db, b.baseline, kPath, 2, json::Object{}, b.reader()),
              FailsWith("未绑定此 DBC"));
  b.files[kPath] = "BO_ x\n";
  EXPECT_THAT(b.run(json::Object{}), FailsWith("DBC 第 1 行: 报文格式错误"));
}

TEST(DbCompare, SameDefinitionsListNothing) {
  Bench b(kBase);
  json::Value pv = b.preview();
  EXPECT_TRUE(entries(pv).empty());
  EXPECT_TRUE(pv.find("baseline")->as_bool());
  EXPECT_THAT(b.take({}), FailsWith("请选择有效差异"));
  EXPECT_THAT(b.take({json::Value(0)}), FailsWith("请选择有效差异"));
}

TEST(DbCompare, WithoutBaselineNoDeletionIsInferred) {
  Bench b(kBase, false);
  b.files[kPath] = replace(
      kBase, "BO_ 257 Brake: 8 ECU\n SG_ Pressure : 0|16@1+ (0.1,0) [0|0] \"bar\" Host\n", "");
  b.files[kPath] = replace(b.files[kPath], "[0|8000]", "[0|9000]");
  json::Value pv = b.preview();
  EXPECT_FALSE(pv.find("baseline")->as_bool());
  ASSERT_EQ(entries(pv).size(), 1u);  // Engine changed; Brake, gone from the file, is not listed
  EXPECT_EQ(kind(entries(pv)[0]), "无基线");
  EXPECT_TRUE(entries(pv)[0].find("base")->is_null());
  const auto& sigs = entries(pv)[0].find("signals")->as_array();
  ASSERT_EQ(sigs.size(), 1u);
  EXPECT_EQ(sigs[0].find("kind")->as_string(), "无基线");
  EXPECT_EQ(sigs[0].find("name")->as_string(), "Speed");
}

TEST(DbCompare, ProjectChangeAndWholeTake) {
  Bench b(kBase);
  message(b.db, 256)->name = "Engine2";
  json::Value pv = b.preview();
  ASSERT_EQ(entries(pv).size(), 1u);
  EXPECT_EQ(kind(entries(pv)[0]), "工程修改");
  EXPECT_EQ(label(entries(pv)[0]), "0x100 · Engine");
  EXPECT_TRUE(entries(pv)[0].find("signals")->as_array().empty());
  auto r = b.take({json::Value(0)});
  ASSERT_TRUE(r) << r.error().joined();
  EXPECT_TRUE(r->merged);
  EXPECT_EQ(message(b.db, 256)->name, "Engine");
  EXPECT_EQ(r->new_baseline, kBase) << "every entry taken: the baseline moves on";
  EXPECT_TRUE(r->reply.find("db")->is_object());
}

TEST(DbCompare, SignalOrderAloneIsAChange) {
  Bench b(kBase);
  auto& f = message(b.db, 256)->fields;
  std::swap(f[0], f[1]);
  json::Value pv = b.preview();
  ASSERT_EQ(entries(pv).size(), 1u);
  EXPECT_TRUE(entries(pv)[0].find("signals")->as_array().empty());
}

TEST(DbCompare, ProjectOnlyMessageSurvives) {
  Bench b(kBase);
  Message extra = *message(b.db, 256);
  extra.key.id = 0x300;
  extra.name = "Extra";
  b.db.messages.push_back(extra);
  message(b.db, 257)->name = "Brake2";
  json::Value pv = b.preview();
  ASSERT_EQ(entries(pv).size(), 1u);
  ASSERT_TRUE(b.take({json::Value(0)}));
  EXPECT_TRUE(message(b.db, 0x300));
}

TEST(DbCompare, FileDeletionsAndAdditions) {
  Bench b(kBase);
  std::string file = replace(
      kBase, "BO_ 257 Brake: 8 ECU\n SG_ Pressure : 0|16@1+ (0.1,0) [0|0] \"bar\" Host\n", "");
  file = replace(file, " SG_ Temp : 16|8@1+ (1,-40) [-40|215] \"degC\" Host\n", "");
  file += "BO_ 600 New: 8 ECU\n";
  b.files[kPath] = file;
  json::Value pv = b.preview();
  ASSERT_EQ(entries(pv).size(), 3u);
  EXPECT_EQ(label(entries(pv)[0]), "0x100 · Engine");
  EXPECT_EQ(kind(entries(pv)[0]), "外部修改");
  const auto& sigs = entries(pv)[0].find("signals")->as_array();
  ASSERT_EQ(sigs.size(), 1u);
  EXPECT_EQ(sigs[0].find("name")->as_string(), "Temp");
  EXPECT_TRUE(sigs[0].find("remove")->as_bool());
  EXPECT_EQ(sigs[0].find("kind")->as_string(), "删除");
  EXPECT_EQ(kind(entries(pv)[1]), "删除");
  EXPECT_EQ(label(entries(pv)[1]), "0x101 · Brake");
  EXPECT_TRUE(entries(pv)[1].find("after")->is_null());
  EXPECT_EQ(kind(entries(pv)[2]), "新增");
  EXPECT_EQ(label(entries(pv)[2]), "0x258 · New");
  // Take the deletion whole and the removed signal as a part; the addition stays out.
  auto r =
      b.take({json::Value(1)}, {json::Value(json::Array{json::Value(0), json::Value("Temp")})});
  ASSERT_TRUE(r) << r.error().joined();
  EXPECT_FALSE(message(b.db, 257));
  EXPECT_EQ(message(b.db, 256)->fields.size(), 1u);
  EXPECT_FALSE(message(b.db, 600));
  EXPECT_FALSE(r->new_baseline) << "not every entry taken: the baseline stays";
  // The items not taken keep their kind in the next preview.
  json::Value next = b.preview();
  ASSERT_EQ(entries(next).size(), 1u);
  EXPECT_EQ(kind(entries(next)[0]), "新增");
}

TEST(DbCompare, SignalPartKeepsProjectMessageName) {
  Bench b(kBase);
  Message* m = message(b.db, 256);
  m->name = "Motor";
  m->fields[0].unit = "1/min";
  json::Value pv = b.preview();
  ASSERT_EQ(entries(pv).size(), 1u);
  EXPECT_EQ(kind(entries(pv)[0]), "工程修改");
  auto r = b.take({}, {json::Value(json::Array{json::Value(0), json::Value("Speed")})});
  ASSERT_TRUE(r) << r.error().joined();
  EXPECT_EQ(message(b.db, 256)->name, "Motor");
  EXPECT_EQ(message(b.db, 256)->fields[0].unit, "rpm");
}

TEST(DbCompare, ExtendedLabelConflictAndPartErrors) {
  Bench b(kBase);
  message(b.db, 0x200)->fields[0].unit = "p";
  b.files[kPath] = replace(kBase, "[0|0] \"\" Host", "[0|0] \"f\" Host");
  json::Value pv = b.preview();
  ASSERT_EQ(entries(pv).size(), 1u);
  EXPECT_EQ(label(entries(pv)[0]), "0x200x · Ext");
  EXPECT_EQ(kind(entries(pv)[0]), "冲突");
  auto part = [](uint64_t i, const char* name) {
    return json::Value(json::Array{json::Value(i), json::Value(name)});
  };
  EXPECT_THAT(b.take({json::Value(0)}, {part(0, "Level")}),
              FailsWith("整条报文和信号重复选择，或信号选择已失效"));
  EXPECT_THAT(b.take({}, {part(0, "Nope")}), FailsWith("整条报文和信号重复选择，或信号选择已失效"));
  EXPECT_THAT(b.take({}, {part(5, "Level")}), FailsWith("信号所属报文已变化"));
  EXPECT_THAT(b.take({json::Value("x")}), FailsWith("invalid type: string \"x\", expected u64"));
}

TEST(DbCompare, ChannelItem) {
  Bench b(kBase);
  b.files[kPath] = "BU_: ECU Host Gateway\n" + kBase.substr(kBase.find('\n') + 1) +
                   "BA_DEF_ BO_ \"Cycle\" INT 0 100;\n";
  json::Value pv = b.preview();
  ASSERT_EQ(entries(pv).size(), 1u);
  EXPECT_EQ(label(entries(pv)[0]), "通道属性与节点");
  EXPECT_TRUE(entries(pv)[0].find("key")->is_null());
  EXPECT_EQ(kind(entries(pv)[0]), "外部修改");
  EXPECT_THAT(b.take({}, {json::Value(json::Array{json::Value(0), json::Value("x")})}),
              FailsWith("整条报文和信号重复选择，或信号选择已失效"));
  b.db.channel_nodes[2] = {"Zeta", "Alpha"};
  auto r = b.take({json::Value(0)});
  ASSERT_TRUE(r) << r.error().joined();
  EXPECT_EQ(b.db.channel_nodes.at(1), (std::vector<std::string>{"ECU", "Host", "Gateway"}));
  EXPECT_EQ(b.db.nodes, (std::vector<std::string>{"Alpha", "ECU", "Gateway", "Host", "Zeta"}));
  EXPECT_EQ(b.db.catalogs.at(1).definitions.count("Cycle"), 1u);
}

TEST(DbCompare, StalePreviewAndInvalidMergeChangeNothing) {
  Bench b(kBase);
  message(b.db, 256)->name = "Engine2";
  json::Object arg{{"preview", json::Value(json::to_compact(b.preview()))},
                   {"selected", json::Value(json::Array{json::Value(0)})}};
  message(b.db, 257)->name = "Brake2";  // the project changed after the preview
  Db before = b.db;
  EXPECT_THAT(b.run(json::Value(arg)), FailsWith("文件或工程在预览后发生变化，请重新比较"));
  EXPECT_EQ(b.db, before);
  // Taking the file's Engine while the project already names another message Engine.
  Bench c(kBase);
  message(c.db, 256)->name = "Engine2";
  message(c.db, 257)->name = "Engine";
  Db keep = c.db;
  EXPECT_THAT(c.take({json::Value(0)}), FailsWith("报文名称或 ID 冲突 · Engine"));
  EXPECT_EQ(c.db, keep);
}

}  // namespace
}  // namespace kv::compare
