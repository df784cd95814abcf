// The message record: read over a value tree and over JSON text, and written in both forms.
#include "records/db_forms.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "db_forms_helpers.h"

namespace kv {
namespace {

using namespace db_forms_testing;

constexpr Case kMessageTree[] = {
    {R"({"key":{"channel":1,"id":544},"name":"M","len":8,"sender":"","fields":[]})", nullptr},
    {R"({"key":[1,544,true],"name":"M","len":8,"sender":"Drive","fields":[],"future":1})", nullptr},
    {R"([[],[1,544],"M",8,"",[]])", nullptr},
    {R"({"key":{"channel":1,"id":544},"name":"M","len":8,"fields":[]})", "missing field `sender`"},
    {R"({})", "missing field `key`"},
    {R"({"key":[1,2]})", "missing field `name`"},
    {R"({"key":[1,2],"name":"M"})", "missing field `len`"},
    {R"({"key":[1,2],"name":"M","len":1,"sender":""})", "missing field `fields`"},
    {R"([])", "invalid length 1, expected struct Message with 6 elements"},
    {R"([{}])", "invalid length 1, expected struct Message with 6 elements"},
    {R"([{},[1,2]])", "invalid length 2, expected struct Message with 6 elements"},
    {R"([{},[1,2],"M",8,""])", "invalid length 5, expected struct Message with 6 elements"},
    {R"([{},[1,2],"M",8,"",[],1])", "invalid length 7, expected fewer elements in array"},
    {R"({"props":null,"key":[1,2],"name":"M","len":1,"sender":"","fields":[]})", "invalid type: null, expected struct Props"},
    {R"({"key":[1,2],"name":"M","len":-1,"sender":"","fields":[]})", "invalid value: integer `-1`, expected usize"},
    {R"({"key":[1,2],"name":"M","len":1.0,"sender":"","fields":[]})", "invalid type: floating point `1.0`, expected usize"},
    {R"({"key":[1],"name":"M","len":1,"sender":"","fields":[]})", "invalid length 1, expected struct Key with 3 elements"},
    {R"({"key":[1,2],"name":"M","len":1,"sender":5,"fields":[]})", "invalid type: integer `5`, expected a string"},
    {R"({"key":[1,2],"name":"M","len":1,"sender":"","fields":{}})", "invalid type: map, expected a sequence"},
    {R"({"key":[1,2],"name":"M","len":1,"sender":"","fields":[5]})", "invalid type: integer `5`, expected struct Signal"},
    {R"({"key":[1,2],"name":"M","len":1,"sender":"","fields":[[]]})", "invalid length 4, expected struct Signal with 17 elements"},
    {R"(5)", "invalid type: integer `5`, expected struct Message"},
    {R"(null)", "invalid type: null, expected struct Message"},
};

TEST(MessageTree, Cases) { run_tree<Message>(kMessageTree); }

TEST(MessageTree, AbsentPropsIsEmpty) {
  auto m = via_tree<Message>(R"({"key":{"channel":1,"id":544},"name":"M","len":8,"sender":"Drive","fields":[)" +
                             std::string(kMinimal) + "]}");
  ASSERT_TRUE(m) << m.error().joined();
  EXPECT_EQ(m->props, Props{});
  EXPECT_EQ(m->key, (Key{1, 544, false}));
  EXPECT_EQ(m->len, 8u);
  ASSERT_EQ(m->fields.size(), 1u);
  EXPECT_EQ(m->fields[0].name, "S");
}

TEST(MessageText, Cases) {
  const Case cases[] = {
      {R"([[],[1,291],"M",8,"",[]])", nullptr},
      {R"([{}])", "invalid length 1, expected struct Message with 6 elements at line 1 column 4"},
      {R"({"key":[1,2],"name":"M","len":-1})", "invalid value: integer `-1`, expected usize at line 1 column 33"},
      {R"(5)", "invalid type: integer `5`, expected struct Message at line 1 column 1"},
  };
  run_text<Message>(cases);
}

TEST(MessageWrite, EveryFieldWritten) {
  Message m;
  m.key = Key{1, 0x181, false};
  m.name = "M";
  m.len = 8;
  EXPECT_EQ(compact(m),
            R"({"props":{"comment":"","values":{}},"key":{"channel":1,"id":385,"extended":false},"name":"M","len":8,"sender":"","fields":[]})");
  EXPECT_EQ(value_text(m),
            R"({"fields":[],"key":{"channel":1,"extended":false,"id":385},"len":8,"name":"M","props":{"comment":"","values":{}},"sender":""})");
}

}  // namespace
}  // namespace kv
