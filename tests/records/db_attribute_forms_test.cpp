// The attribute records (Props, Definition, Catalog): read over a value tree and over JSON text,
// and written in both forms.
#include "records/db_forms.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db_forms_helpers.h"

namespace kv {
namespace {

using namespace db_forms_testing;

constexpr Case kPropsTree[] = {
    {R"({})", nullptr},
    {R"([])", nullptr},
    {R"(["Powertrain"])", nullptr},
    {R"(["Powertrain",{"BusType":"CAN"}])", nullptr},
    {R"({"note":true,"values":{"":"x"}})", nullptr},
    {R"(["a",{},1])", "invalid length 3, expected fewer elements in array"},
    {R"({"values":{"GenMsgCycleTime":16}})", "invalid type: integer `16`, expected a string"},
    {R"({"comment":null})", "invalid type: null, expected a string"},
    {R"({"values":null})", "invalid type: null, expected a map"},
    {R"({"values":[]})", "invalid type: sequence, expected a map"},
    {R"([null])", "invalid type: null, expected a string"},
    {R"(5)", "invalid type: integer `5`, expected struct Props"},
    {R"(null)", "invalid type: null, expected struct Props"},
};

TEST(PropsTree, Cases) { run_tree<Props>(kPropsTree); }

TEST(PropsTree, ArrayGivesCommentThenValues) {
  auto p = via_tree<Props>(R"(["Powertrain",{"BusType":"CAN"}])");
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, (Props{"Powertrain", {{"BusType", "CAN"}}}));
  auto q = via_tree<Props>(R"(["Powertrain"])");
  ASSERT_TRUE(q);
  EXPECT_EQ(*q, (Props{"Powertrain", {}}));
}

constexpr Case kDefinitionTree[] = {
    {R"({"scope":"BO_","kind":"INT","args":["0","10000"]})", nullptr},
    {R"({"scope":"BO_","kind":"INT","args":["0","10000"],"default":null})", nullptr},
    {R"({"scope":"XX","kind":"WHATEVER","args":[]})", nullptr},
    {R"(["BO_","INT",["0","10000"],null])", nullptr},
    {R"(["BO_","INT",["0","10000"]])", "invalid length 3, expected struct Definition with 4 elements"},
    {R"([])", "invalid length 0, expected struct Definition with 4 elements"},
    {R"(["BO_","INT",[],null,1])", "invalid length 5, expected fewer elements in array"},
    {R"({"scope":"BO_","kind":"INT","args":["0","10"],"default":20})", "invalid type: integer `20`, expected a string"},
    {R"({"scope":"BO_","kind":"INT","args":[0,10]})", "invalid type: integer `0`, expected a string"},
    {R"({})", "missing field `scope`"},
    {R"({"args":[]})", "missing field `scope`"},
    {R"({"scope":""})", "missing field `kind`"},
    {R"({"scope":"","kind":"STRING"})", "missing field `args`"},
    {R"({"scope":"","kind":"STRING","args":null})", "invalid type: null, expected a sequence"},
    {R"(true)", "invalid type: boolean `true`, expected struct Definition"},
};

TEST(DefinitionTree, Cases) { run_tree<Definition>(kDefinitionTree); }

TEST(DefinitionTree, DefaultIsNoneUnlessText) {
  auto a = via_tree<Definition>(R"({"scope":"BO_","kind":"INT","args":["0","10"]})");
  auto b = via_tree<Definition>(R"({"scope":"BO_","kind":"INT","args":["0","10"],"default":null})");
  auto c = via_tree<Definition>(R"({"scope":"BO_","kind":"INT","args":["0","10"],"default":"20"})");
  ASSERT_TRUE(a && b && c);
  EXPECT_FALSE(a->default_);
  EXPECT_FALSE(b->default_);
  EXPECT_EQ(c->default_, "20");
  EXPECT_EQ(c->args, (std::vector<std::string>{"0", "10"}));
}

constexpr Case kCatalogTree[] = {
    {R"({"definitions":{},"network":{},"nodes":{}})", nullptr},
    {R"([{},[],{}])", nullptr},
    {R"({"definitions":{"":["","STRING",[],null]},"network":["Powertrain",{"BusType":"CAN"}],"nodes":{"":[]}})", nullptr},
    {R"({})", "missing field `definitions`"},
    {R"({"nodes":{}})", "missing field `definitions`"},
    {R"({"definitions":{},"nodes":{}})", "missing field `network`"},
    {R"({"definitions":{},"network":{}})", "missing field `nodes`"},
    {R"([{},{}])", "invalid length 2, expected struct Catalog with 3 elements"},
    {R"([{},{},{},{}])", "invalid length 4, expected fewer elements in array"},
    {R"({"definitions":5,"network":{},"nodes":{}})", "invalid type: integer `5`, expected a map"},
    {R"({"definitions":[],"network":{},"nodes":{}})", "invalid type: sequence, expected a map"},
    {R"({"definitions":{"A":5},"network":{},"nodes":{}})", "invalid type: integer `5`, expected struct Definition"},
    {R"({"definitions":{"A":["BO_","INT",["0","1"]]},"network":{},"nodes":{}})", "invalid length 3, expected struct Definition with 4 elements"},
    {R"({"definitions":{},"network":null,"nodes":{}})", "invalid type: null, expected struct Props"},
    {R"({"definitions":{},"network":{},"nodes":{"Drive":"x"}})", "invalid type: string \"x\", expected struct Props"},
    {R"("x")", "invalid type: string \"x\", expected struct Catalog"},
};

TEST(CatalogTree, Cases) { run_tree<Catalog>(kCatalogTree); }

constexpr Case kAttributeText[] = {
    {R"({"comment":"a","comment":"b"})", "duplicate field `comment` at line 1 column 25"},
    {R"({"comment":null})", "invalid type: null, expected a string at line 1 column 15"},
    {R"(["a",{},1])", "trailing characters at line 1 column 9"},
};

TEST(PropsText, Cases) {
  run_text<Props>(kAttributeText);
  auto p = via_text<Props>(R"({"values":{"SendMode":"0","SendMode":"1"}})");
  ASSERT_TRUE(p) << p.error().joined();
  EXPECT_EQ(p->values.at("SendMode"), "1");
  auto e = via_text<Props>(" [ ] ");
  ASSERT_TRUE(e);
  EXPECT_EQ(*e, Props{});
}

TEST(DefinitionText, Cases) {
  const Case cases[] = {
      {R"(["BO_","INT",["0","10"]])", "invalid length 3, expected struct Definition with 4 elements at line 1 column 24"},
      {R"(["BO_","INT",[],null,1])", "trailing characters at line 1 column 22"},
      {R"({"scope":"","kind":"STRING","args":[],"default":null})", nullptr},
      {R"({"scope":"","kind":"STRING","args":[],"scope":""})", "duplicate field `scope` at line 1 column 46"},
      {R"({"scope":"","kind":"STRING","args":[1]})", "invalid type: integer `1`, expected a string at line 1 column 38"},
      {R"({"scope":"","kind":"STRING"})", "missing field `args` at line 1 column 28"},
  };
  run_text<Definition>(cases);
}

TEST(CatalogText, Cases) {
  const Case cases[] = {
      {R"({"definitions":{},"network":["c",{"A":"1"}],"nodes":{"N":[],"N":["x"]}})", nullptr},
      {R"({"definitions":{},"network":{}})", "missing field `nodes` at line 1 column 31"},
      {R"({"definitions":{"A":5}})", "invalid type: integer `5`, expected struct Definition at line 1 column 22"},
      {R"([{},{}])", "invalid length 2, expected struct Catalog with 3 elements at line 1 column 7"},
  };
  run_text<Catalog>(cases);
  auto back = from_tree(Tag<Catalog>{}, value_of(sample_db().catalogs.at(1)));
  ASSERT_TRUE(back) << back.error().joined();
  EXPECT_EQ(*back, sample_db().catalogs.at(1));
  auto text = via_text<Catalog>(compact(sample_db().catalogs.at(1)));
  ASSERT_TRUE(text) << text.error().joined();
  EXPECT_EQ(*text, sample_db().catalogs.at(1));
  auto c = via_text<Catalog>(R"({"definitions":{},"network":{},"nodes":{"N":[],"N":["x"]}})");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->nodes.at("N").comment, "x");
}

TEST(AttributeWrite, ExamplesOfTheWrittenForm) {
  const Props msg{"Torque command", {{"GenMsgCycleTime", "16"}, {"SendMode", "1"}}};
  EXPECT_EQ(compact(msg), R"({"comment":"Torque command","values":{"GenMsgCycleTime":"16","SendMode":"1"}})");
  EXPECT_EQ(value_text(msg), compact(msg));
  EXPECT_EQ(compact(Props{}), R"({"comment":"","values":{}})");

  const Definition send{"BO_", "ENUM", {"Periodic", "OnChange"}, "Periodic"};
  EXPECT_EQ(compact(send), R"({"scope":"BO_","kind":"ENUM","args":["Periodic","OnChange"],"default":"Periodic"})");
  EXPECT_EQ(value_text(send), R"({"args":["Periodic","OnChange"],"default":"Periodic","kind":"ENUM","scope":"BO_"})");
  const Definition bus{"", "STRING", {}, std::nullopt};
  EXPECT_EQ(compact(bus), R"({"scope":"","kind":"STRING","args":[],"default":null})");
  EXPECT_EQ(value_text(bus), R"({"args":[],"default":null,"kind":"STRING","scope":""})");

  // Name maps are in byte order in every form: upper case before lower case.
  const Props mixed{"", {{"b", "1"}, {"Z", "2"}, {"A", "3"}}};
  EXPECT_EQ(compact(mixed), R"({"comment":"","values":{"A":"3","Z":"2","b":"1"}})");

  Catalog cat;
  cat.definitions = {{"SendMode", send}, {"BusType", bus}};
  cat.network = Props{"Powertrain", {{"BusType", "CAN"}}};
  cat.nodes = {{"Drive", Props{"Drive controller", {{"Address", "33"}}}}};
  EXPECT_EQ(compact(cat),
            R"({"definitions":{"BusType":{"scope":"","kind":"STRING","args":[],"default":null},"SendMode":{"scope":"BO_","kind":"ENUM","args":["Periodic","OnChange"],"default":"Periodic"}},"network":{"comment":"Powertrain","values":{"BusType":"CAN"}},"nodes":{"Drive":{"comment":"Drive controller","values":{"Address":"33"}}}})");
}

}  // namespace
}  // namespace kv
