/*
 * Checks the path helpers in two groups: relative paths, which need real folders and a link in a
 * scratch directory, and splitting or joining of names, which works on text alone apart from one
 * lookup of the current folder. Expected values are written with forward slashes.
 */
#include "workspace/paths.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "workspace/project_helpers.h"

namespace kv::workspace {
namespace {

using namespace test;
namespace fs = std::filesystem;

class WorkspacePaths : public ScratchTest {};

TEST_F(WorkspacePaths, RelativeToTheProjectFolder) {
  fs::create_directories(dir() / "proj" / "logs");
  // Only a.asc is created; its neighbour missing.asc must still get a relative path.
  write_all(dir() / "proj" / "logs" / "a.asc", "");
  const std::string base = path("proj");
  struct Case {
    std::string target;
    std::string expected;
  } cases[] = {
      {path("proj/logs/a.asc"), "logs/a.asc"},
      {path("proj/logs/missing.asc"), "logs/missing.asc"},  // absolute form of a missing file
      {path("data/a.asc"), "../data/a.asc"},
      {path("proj"), ""},
      {path("proj/./logs/../logs/a.asc"), "logs/a.asc"},
      {"", ""},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const Case& c : cases) EXPECT_EQ(relative_path(base, c.target), c.expected) << c.target;
  // Without a base folder the target comes back unchanged.
  EXPECT_EQ(relative_path("", path("x.asc")), path("x.asc"));
  // A link to the folder resolves to the same components.
  fs::create_directory_symlink(dir() / "proj", dir() / "link");
  EXPECT_EQ(relative_path(path("link"), path("proj/logs/a.asc")), "logs/a.asc");
}

TEST_F(WorkspacePaths, NamesStemsAndFolders) {
  EXPECT_EQ(file_name_text("/d/motor.run.kvp"), "motor.run.kvp");
  EXPECT_EQ(file_stem_text("/d/motor.run.kvp"), "motor.run");
  // A leading dot starts the name, not an extension.
  EXPECT_EQ(file_stem_text("/d/.kvp"), ".kvp");
  EXPECT_EQ(file_stem_text("plain"), "plain");
  EXPECT_EQ(file_name_text("/d/.."), "");
  EXPECT_EQ(file_name_text("/"), "");
  EXPECT_EQ(file_name_text(""), "");
  // The byte FF is never valid UTF-8 and is replaced by U+FFFD, encoded as EF BF BD.
  EXPECT_EQ(file_name_text("/d/a\xFF.asc"), "a\xEF\xBF\xBD.asc");
  EXPECT_EQ(parent_folder("/d/p.kvp"), std::optional<std::string>("/d"));
  // A bare name has an empty parent, which differs from the root and the empty path, which have
  // none.
  EXPECT_EQ(parent_folder("p.kvp"), std::optional<std::string>(""));
  EXPECT_EQ(parent_folder("/"), std::nullopt);
  EXPECT_EQ(parent_folder(""), std::nullopt);
  EXPECT_EQ(join_folder("/d", "a.asc"), "/d/a.asc");
  EXPECT_EQ(join_folder("/d", "/abs/a.asc"), "/abs/a.asc");
  EXPECT_EQ(absolute_in("/d/x", "../a.asc"), "/d/a.asc");
  EXPECT_EQ(absolute_in("", "a.asc"), (fs::current_path() / "a.asc").string());
}

}  // namespace
}  // namespace kv::workspace
