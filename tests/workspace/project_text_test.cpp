// The project file read member by member: where each member stands, and the size bound held while
// reading (the bound made small here; a project file's is 1 GiB).
#include "workspace/project_text.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "support/fails_with.h"
#include "support/scratch.h"

namespace kv::workspace {
namespace {

using test::FailsWith;
using test::Succeeds;

constexpr std::string_view kKeys[] = {"a", "b", "s", "n"};

class ProjectTextFile : public test::ScratchTest {};

TEST_F(ProjectTextFile, MembersAreReadWhereTheyStandInAnyOrder) {
  const std::string p = write(
      "p.kvp",
      "{\"skip\": [[[{}]]],\n \"n\": 7, \"s\": \"text\",\n \"a\": [1, 2], \"b\": {\"x\": -1}}");
  auto file = ProjectText::read(p, kKeys);
  ASSERT_THAT(file, Succeeds());
  EXPECT_EQ(file->first("skip"), -1);  // not asked for
  EXPECT_EQ(file->first("b"), '{');
  EXPECT_EQ(file->value("b").value(), (json::Value(json::Object{{"x", json::Value(-1)}})));
  EXPECT_EQ(file->text("s").value(), std::optional<std::string>("text"));
  EXPECT_EQ(file->text("n").value(), std::nullopt);  // not a string
  EXPECT_EQ(file->unsigned_integer("n").value(), std::optional<uint64_t>(7));
  EXPECT_EQ(file->value("a").value(), (json::Value(json::Array{json::Value(1u), json::Value(2u)})));
  EXPECT_EQ(file->value("missing").value(), json::Value());
  // A reader placed at a member reports positions in the whole file.
  auto r = file->at("s");
  ASSERT_THAT(r, Succeeds());
  EXPECT_EQ((*r)->position(), (json::Position{2, 15}));
}

TEST_F(ProjectTextFile, TheBoundHoldsWhileReading) {
  const std::string p = write("p.kvp", "{\"a\": 1,   \"b\": 2}");  // 18 bytes
  EXPECT_THAT(ProjectText::read(p, kKeys, 18), Succeeds());
  EXPECT_THAT(ProjectText::read(p, kKeys, 17), FailsWith("工程文件超过 1 GiB"));
  EXPECT_THAT(ProjectText::read(p, kKeys, 10), FailsWith("工程文件超过 1 GiB"));
}

// The trees built from the file share one budget of values (made small here; a project file's is
// two million), so a file of small numbers cannot fill memory through them.
TEST_F(ProjectTextFile, TreesShareOneBudgetOfValues) {
  const std::string p = write("p.kvp", R"({"a": [1, 2, 3], "b": {"x": [4]}})");
  auto exact = ProjectText::read(p, kKeys, kProjectFileLimit, 7);
  ASSERT_THAT(exact, Succeeds());
  EXPECT_THAT(exact->value("a"), Succeeds());  // 4 values
  EXPECT_THAT(exact->value("b"), Succeeds());  // 3 more
  auto short_by_one = ProjectText::read(p, kKeys, kProjectFileLimit, 6);
  ASSERT_THAT(short_by_one, Succeeds());
  EXPECT_THAT(short_by_one->value("a"), Succeeds());
  EXPECT_THAT(short_by_one->value("b"), FailsWith("工程设置超过 200 万个值"));
}

}  // namespace
}  // namespace kv::workspace
